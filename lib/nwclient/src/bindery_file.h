// The bindery as the shell holds it: the records of the bindery file, with
// the indexes that make a lookup by name and a step of a scan cost the same
// for ten objects as for a hundred thousand. Built once, read-only after.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "shell_backend.h"

namespace nwclient::bindery {

// Bindery names: at most 47 characters, kept in 48 bytes with the zero.
inline constexpr std::size_t kNameMax = 47;
// Object type that matches every type in a scan.
inline constexpr uint16_t kAnyType = 0xFFFF;

struct Object {
    std::array<char, kNameMax + 1> name{};   // zero-filled after the name
    uint8_t length = 0;
    uint16_t type = 0;
    bool has_address = false;
    std::array<uint8_t, 12> address{};        // network, node, socket
    uint32_t rank = 0;                        // place among objects of its type

    std::string_view view() const { return {name.data(), length}; }
};

struct Login {
    std::string name;
    uint8_t level = 0;
};

// Where a bindery file goes wrong: the line (from 1) and what is wrong.
struct BinderyError {
    unsigned line = 0;
    std::string what;
};

class Bindery {
public:
    // Reads the text of a bindery file. Null, with *fault set, at the first
    // malformed line.
    static std::unique_ptr<Bindery> parse(std::string_view text, BinderyError* fault);

    Bindery(const Bindery&) = delete;
    Bindery& operator=(const Bindery&) = delete;

    std::size_t size() const { return objects_.size(); }
    const Object& at(std::size_t index) const { return objects_[index]; }
    const std::optional<Login>& login() const { return login_; }

    // The index of the object with exactly this name and type, if any.
    std::optional<std::size_t> find(std::string_view name, uint16_t type) const;

    // The first index at or after from whose object has this type (any type
    // for kAnyType); size() when there is none. O(1) when from follows an
    // object of the same type, as it does from step to step of a scan.
    std::size_t next_of_type(std::size_t from, uint16_t type) const;

private:
    Bindery() = default;
    bool add_object(std::string_view name, uint16_t type,
                    const std::array<uint8_t, 12>* address);

    struct Key {
        std::string_view name;
        uint16_t type;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const noexcept {
            return std::hash<std::string_view>{}(k.name) * 31u + k.type;
        }
    };

    std::vector<Object> objects_;                       // in file order
    std::unordered_map<Key, std::size_t, KeyHash> by_name_;
    std::unordered_map<uint16_t, std::vector<uint32_t>> by_type_;
    std::optional<Login> login_;
};

// The shell over the bindery file at path, read now and at each reload; a
// file that cannot be read or is malformed is reported and, until a reload
// reads it, means no shell.
std::unique_ptr<shell::Backend> file_backend(std::string path);

}  // namespace nwclient::bindery
