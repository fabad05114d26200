// What the lab file's reader shares with the state file's: the place of a
// value in the JSON for the error that names it, the object whose fields
// are taken one by one, and the two settings records, which both files
// hold in the same form.
#pragma once

#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "lab.h"

namespace sim {

using nlohmann::json;

// A value that does not fit, at its place ("boxes[0].ports[1].status").
struct LabError {
    std::string place, reason;
    // "FILE: PLACE: REASON", as the emulator refuses a file.
    std::string text(const std::string& path) const {
        return path + ": " + (place.empty() ? "top level" : place) + ": " + reason;
    }
};

inline std::string child(const std::string& place, const std::string& key) {
    return place.empty() ? key : place + "." + key;
}

inline std::string child(const std::string& place, size_t index) {
    return place + "[" + std::to_string(index) + "]";
}

// A JSON object whose fields are taken one by one; done() refuses any
// field that nobody took.
class Fields {
public:
    Fields(const json& j, std::string place) : j_(j), place_(std::move(place)) {
        if (!j_.is_object()) throw LabError{place_, "expected an object"};
    }
    const json* get(const std::string& key) {
        taken_.insert(key);
        auto it = j_.find(key);
        return it == j_.end() ? nullptr : &*it;
    }
    std::string place(const std::string& key) const { return child(place_, key); }
    const std::string& place() const { return place_; }
    void done() const {
        for (const auto& item : j_.items())
            if (!taken_.count(item.key()))
                throw LabError{child(place_, item.key()), "unknown field"};
    }

private:
    const json& j_;
    std::string place_;
    std::set<std::string> taken_;
};

// The text of a JSON file, in *out; a syntax error says "FILE: line L,
// column C: REASON".
nwclient::Status parse_json(const std::string& path, const std::string& text, json* out);

// The settings records, over the defaults already in n and p.
void read_network(const json& j, const std::string& place, NetworkRecord& n);
void read_pserver(const json& j, const std::string& place, PserverRecord& p);

}  // namespace sim
