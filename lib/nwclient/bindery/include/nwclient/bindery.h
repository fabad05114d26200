// The bindery file, for everything that reads or writes one: the shell,
// the emulator (--bindery), zezur-find (--bindery, --update). Plain text,
// one record a line, fields separated by blanks:
//
//   login NAME LEVEL            who is logged in; LEVEL in hex, 1 or 2 digits
//   object NAME TYPE [ADDRESS]  TYPE 4 hex digits; ADDRESS network:node:socket
//                               in hex, 8:12:4 digits
//
// A field that begins with '#' starts a comment that runs to the end of the
// line, so a comment may follow a record; a '#' inside a name is part of it.
// Here are the rule for a name, the reader and the writer of a line, and
// the records of a whole file as the shell holds them, with the indexes
// that make a lookup by name and a step of a scan cost the same for ten
// objects as for a hundred thousand; and the reading of the file, the
// same for the shell and for a tool that merges into it.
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

#include "nwclient/status.h"

namespace nwclient::bindery {

// Bindery names: at most 47 characters, kept in 48 bytes with the zero.
inline constexpr std::size_t kNameMax = 47;
// Object type that matches every type in a scan, and so is no object's.
inline constexpr uint16_t kAnyType = 0xFFFF;

// The one rule for a name that a bindery file holds, a user's or an
// object's: 1 to 47 bytes, none of them a blank or a control byte (0x00 to
// 0x20, 0x7F), the first not '#'. Bytes from 0x80 up are names' letters in
// the code page of the workstation (capitalize leaves them as they are).
// Null when name is one; otherwise why not, to follow "NAME " in a message:
// "is longer than 47 characters".
const char* name_fault(std::string_view name);

// An object type as the file writes it: exactly 4 hex digits, either case;
// no sign, no 0x, no blank.
bool read_type(std::string_view text, uint16_t* type);

// One line of the file, read. Its views point into the text read.
struct Line {
    enum class Kind { none, login, object } kind = Kind::none;   // none: blank or comment
    std::string_view name;
    uint8_t level = 0;                                  // login
    uint16_t type = 0;                                  // object
    std::optional<std::array<uint8_t, 12>> address;     // object: network, node, socket
};

// Reads one line, without its line break. False for a malformed line, with
// *what saying why ("object type is not 4 hex digits").
bool read_line(std::string_view text, Line* line, std::string* what);

// The lines as every writer writes them, without a line break. The name
// must pass name_fault, the type must not be kAnyType.
std::string login_line(std::string_view name, uint8_t level);
std::string object_line(std::string_view name, uint16_t type,
                        const std::array<uint8_t, 12>* address);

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
    // malformed line. The file describes one shell, so a second login line
    // is malformed, and so is an object listed twice with the same name
    // and type (the bindery keys objects by both: one name may appear with
    // different types).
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

// Reads the bindery file at path as the shell reads it: a regular file
// (nwclient/file.h) that parse takes, into *bindery. A file that cannot be
// read or is malformed fails with "PATH: why" or "PATH:LINE: what", and
// *error_number the errno of the call that failed (0 for a file that is
// malformed, too large, or no regular file). *text holds what was read.
Status read_file(const std::string& path, std::unique_ptr<Bindery>* bindery, std::string* text,
                 int* error_number = nullptr);

}  // namespace nwclient::bindery
