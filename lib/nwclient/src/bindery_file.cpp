// The bindery file: one record a line, fields separated by blanks.
//
//   login NAME LEVEL            who is logged in; LEVEL in hex, 1 or 2 digits
//   object NAME TYPE [ADDRESS]  TYPE 4 hex digits; ADDRESS network:node:socket
//                               in hex, 8:12:4 digits
//
// A field that begins with '#' starts a comment that runs to the end of the
// line, so a comment may follow a record; a '#' inside a name is part of it.
// The file describes one shell, so a second login line is malformed, and so
// is an object listed twice with the same name and type (the bindery keys
// objects by both: one name may appear with different types).
#include "bindery_file.h"

#include "nwclient/text.h"

#include <algorithm>
#include <cassert>
#include <cstdio>

namespace nwclient::bindery {

namespace {

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// Splits a line into at most max fields; returns the count, or max + 1 when
// more fields follow.
std::size_t split(std::string_view line, std::string_view* fields, std::size_t max) {
    std::size_t n = 0, i = 0;
    while (i < line.size()) {
        while (i < line.size() && blank(line[i])) ++i;
        if (i == line.size() || line[i] == '#') break;
        std::size_t start = i;
        while (i < line.size() && !blank(line[i])) ++i;
        if (n == max) return max + 1;
        fields[n++] = line.substr(start, i - start);
    }
    return n;
}

// Reads text, all hex digits, as a number; false for an empty text or any
// other character.
bool hex_number(std::string_view text, uint32_t* value) {
    if (text.empty()) return false;
    uint32_t v = 0;
    for (char c : text) {
        int d = hex_digit(c);
        if (d < 0) return false;
        v = v << 4 | static_cast<uint32_t>(d);
    }
    *value = v;
    return true;
}

}  // namespace

bool Bindery::add_object(std::string_view name, uint16_t type,
                         const std::array<uint8_t, 12>* address) {
    Object o;
    std::copy(name.begin(), name.end(), o.name.begin());
    o.length = static_cast<uint8_t>(name.size());
    o.type = type;
    if (address) {
        o.has_address = true;
        o.address = *address;
    }
    std::vector<uint32_t>& same = by_type_[type];
    o.rank = static_cast<uint32_t>(same.size());
    // The vector was sized for every line of the file, so the names that
    // the index refers to never move.
    assert(objects_.size() < objects_.capacity());
    objects_.push_back(o);
    std::size_t index = objects_.size() - 1;
    if (!by_name_.emplace(Key{objects_[index].view(), type}, index).second) {
        objects_.pop_back();
        return false;
    }
    same.push_back(static_cast<uint32_t>(index));
    return true;
}

std::unique_ptr<Bindery> Bindery::parse(std::string_view text, BinderyError* fault) {
    std::unique_ptr<Bindery> b(new Bindery);
    std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    b->objects_.reserve(lines);
    b->by_name_.reserve(lines);

    auto fail = [&](unsigned line, std::string what) {
        fault->line = line;
        fault->what = std::move(what);
        return nullptr;
    };

    unsigned number = 0;
    while (!text.empty()) {
        ++number;
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);

        if (line.find('\0') != std::string_view::npos)
            return fail(number, "line holds a zero byte");
        std::string_view f[4];
        std::size_t n = split(line, f, 4);
        if (n == 0) continue;

        if (f[0] == "login") {
            if (n != 3) return fail(number, "login line is not \"login NAME LEVEL\"");
            if (f[1].size() > kNameMax)
                return fail(number, "login name is longer than 47 characters");
            uint32_t level;
            if (f[2].size() > 2 || !hex_number(f[2], &level))
                return fail(number, "login level is not 1 or 2 hex digits");
            if (b->login_) return fail(number, "second login line");
            b->login_ = Login{std::string(f[1]), static_cast<uint8_t>(level)};
        } else if (f[0] == "object") {
            if (n != 3 && n != 4)
                return fail(number, "object line is not \"object NAME TYPE [ADDRESS]\"");
            if (f[1].size() > kNameMax)
                return fail(number, "object name is longer than 47 characters");
            uint32_t type;
            if (f[2].size() != 4 || !hex_number(f[2], &type))
                return fail(number, "object type is not 4 hex digits");
            if (type == kAnyType)
                return fail(number, "object type FFFF is reserved: it matches every type");
            std::array<uint8_t, 12> address{};
            if (n == 4 && !parse_ipx_address(f[3], &address))
                return fail(number,
                            "object address is not network:node:socket in hex (8:12:4 digits)");
            if (!b->add_object(f[1], static_cast<uint16_t>(type), n == 4 ? &address : nullptr)) {
                char what[96];
                std::snprintf(what, sizeof what, "object %.*s of type %04X is listed twice",
                              static_cast<int>(f[1].size()), f[1].data(), type);
                return fail(number, what);
            }
        } else {
            return fail(number, "not a login or object line");
        }
    }
    return b;
}

std::optional<std::size_t> Bindery::find(std::string_view name, uint16_t type) const {
    auto it = by_name_.find(Key{name, type});
    if (it == by_name_.end()) return std::nullopt;
    return it->second;
}

std::size_t Bindery::next_of_type(std::size_t from, uint16_t type) const {
    if (from >= objects_.size()) return objects_.size();
    if (type == kAnyType) return from;
    auto it = by_type_.find(type);
    if (it == by_type_.end()) return objects_.size();
    const std::vector<uint32_t>& same = it->second;
    std::size_t rank;
    if (from > 0 && objects_[from - 1].type == type) {
        rank = objects_[from - 1].rank + 1;
    } else {
        rank = static_cast<std::size_t>(
            std::lower_bound(same.begin(), same.end(), from) - same.begin());
    }
    return rank < same.size() ? same[rank] : objects_.size();
}

}  // namespace nwclient::bindery
