// zezur-config: a fleet's settings as a text file. What the file holds, how
// it is read and written, and how a box's records become its settings; none
// of it knows how the boxes are reached (box_io.h does).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipx/set_value.h"
#include "zezur/protocol.h"

namespace zconfig {

// The settings of a box, in the file's order: the console's show order,
// with the job wait behind the mode.
inline constexpr std::size_t kItems = 17;

struct Item {
    const char* label;   // the name in the file, as show prints it
    Setting setting;
    uint16_t slot;       // the file-server entry
};
const std::array<Item, kItems>& items();

// The longest line the file may have, and the most sections: caps on what
// a hostile file can make the reader hold.
inline constexpr std::size_t kMaxLine = 4096;
inline constexpr std::size_t kMaxSections = 65536;
inline constexpr std::size_t kMaxErrors = 20;

// A value as set sends it: a word's code or a number, or a text's bytes as
// given (upper-cased only when sent).
struct Value {
    uint16_t code = 0;
    std::string text;
};

struct Entry {
    std::size_t item = 0;   // index into items()
    Value value;
    std::size_t line = 0;
};

struct Section {
    std::string box;        // the box's bindery name, upper case
    std::size_t line = 0;
    std::vector<Entry> entries;   // in the file's order, each item once
    const Entry* find(std::size_t item) const;
};

struct ParseError {
    std::size_t line = 0;
    std::string message;
};

struct FleetFile {
    std::vector<Section> sections;   // in the file's order, each box once
    // The boxes of the marks dump writes for a box it could not read,
    // "# [BOX]: why": the file knows them, without their settings.
    std::vector<std::string> unread;
    std::vector<ParseError> errors;  // at most kMaxErrors; empty: the file is good
    const Section* find(std::string_view box) const;
};

// Reads a whole file's text. Every line is checked; a bad one is an error,
// and a file with any error must not be applied.
FleetFile parse(std::string_view text);

// Names and text values in the file: every byte outside the printable
// characters 0x21 to 0x7E, and the backslash, '=' and '#', as \xNN (two hex
// digits, upper case), so that a name from a box can hold neither a line
// break nor the file's syntax. unescape reads that back (\xNN in either
// case, and \\); false for any other backslash.
std::string escape(std::string_view bytes);
bool unescape(std::string_view text, std::string* out);

// What a box holds for one item, as the file writes it. settable: set would
// take the value back; otherwise the file can only note it as a comment.
struct Held {
    std::string shown;      // the value's spelling in the file, escaped
    bool settable = false;
    Value value;            // as set would send it, when settable
};
std::array<Held, kItems> held_settings(const zezur::NETWORK_STRUCT& network,
                                       const zezur::PSERVER_STRUCT& pserver);

// How the file spells a value of an item.
std::string shown(std::size_t item, const Value& value);

// Whether the box holds what the file's value would make it hold: texts go
// to the box upper-cased, so they compare regardless of the case of a to z.
bool same(std::size_t item, const Value& file, const Held& box);

// A box's section as dump writes it: "[BOX]", then a line per item.
std::string section_text(const std::string& box, const std::array<Held, kItems>& held);

}  // namespace zconfig
