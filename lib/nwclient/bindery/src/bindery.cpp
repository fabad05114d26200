// The bindery file's lines, read and written, and the records of a whole
// file. See nwclient/bindery.h for the format.
#include "nwclient/bindery.h"

#include <algorithm>
#include <cassert>
#include <cstdio>

#include "nwclient/file.h"
#include "nwclient/text.h"

namespace nwclient::bindery {

namespace {

// The carriage return counts as a blank, so a line ended by CR LF reads like one ended by LF
// alone: parse cuts at the line feed and the return left behind is skipped here.
bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// Splits a line into at most max fields; returns the count, or max + 1 when
// more fields follow.
std::size_t split(std::string_view line, std::string_view* fields, std::size_t max) {
    std::size_t n = 0, i = 0;
    while (i < line.size()) {
        while (i < line.size() && blank(line[i])) ++i;
        // Only the first character of a field is tested for '#', so "object A#1 0004 # note" gives
        // three fields.
        if (i == line.size() || line[i] == '#') break;
        std::size_t start = i;
        while (i < line.size() && !blank(line[i])) ++i;
        // Tested before the store, so nothing is written past the caller's array. With max 4, a
        // fifth field returns 5, which read_line refuses as a wrong count instead of ignoring the
        // excess.
        if (n == max) return max + 1;
        fields[n++] = line.substr(start, i - start);
    }
    return n;
}

// Reads text, 1 to digits hex digits, as a number.
bool hex_number(std::string_view text, std::size_t digits, uint32_t* value) {
    // The callers ask for at most 4 digits, so the shifts below cannot overflow 32 bits.
    if (text.empty() || text.size() > digits) return false;
    uint32_t v = 0;
    for (char c : text) {
        int d = hex_digit(c);
        if (d < 0) return false;
        // "1F" goes 0, then 1, then 1 * 16 + 15 = 31.
        v = v << 4 | static_cast<uint32_t>(d);
    }
    *value = v;
    return true;
}

bool refuse(std::string* what, std::string why) {
    *what = std::move(why);
    return false;
}

}  // namespace

const char* name_fault(std::string_view name) {
    // A blank would split the record and a line break end it; a control
    // byte would act on the terminal of whoever reads the file or a
    // listing of it; a '#' in front makes the field a comment.
    if (name.empty()) return "is empty";
    if (name.size() > kNameMax) return "is longer than 47 characters";
    for (char c : name) {
        // Where char is signed, a byte from 0x80 up would be negative and fail the test below as a
        // control byte.
        auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F) return "holds a blank or control character";
    }
    if (name.front() == '#') return "begins with '#'";
    return nullptr;
}

bool read_type(std::string_view text, uint16_t* type) {
    uint32_t v;
    // hex_number accepts shorter text, so the length is tested for exactly 4: "4" is refused,
    // "0004" is type 4.
    if (text.size() != 4 || !hex_number(text, 4, &v)) return false;
    *type = static_cast<uint16_t>(v);
    return true;
}

// On false the line may be partly filled, with its type set and its kind still none, so a caller
// uses it only after true.
bool read_line(std::string_view text, Line* line, std::string* what) {
    *line = Line{};
    // Looked for before the split, so a zero byte inside a comment is refused too.
    if (text.find('\0') != std::string_view::npos) return refuse(what, "line holds a zero byte");
    std::string_view f[4];
    std::size_t n = split(text, f, 4);
    // Blank and comment lines succeed with kind none, which parse passes over.
    if (n == 0) return true;
    if (f[0] == "login") {
        if (n != 3) return refuse(what, "login line is not \"login NAME LEVEL\"");
        if (const char* fault = name_fault(f[1]))
            return refuse(what, std::string("login name ") + fault);
        uint32_t level;
        if (!hex_number(f[2], 2, &level))
            return refuse(what, "login level is not 1 or 2 hex digits");
        line->kind = Line::Kind::login;
        line->name = f[1];
        line->level = static_cast<uint8_t>(level);
        return true;
    }
    if (f[0] == "object") {
        if (n != 3 && n != 4)
            return refuse(what, "object line is not \"object NAME TYPE [ADDRESS]\"");
        if (const char* fault = name_fault(f[1]))
            return refuse(what, std::string("object name ") + fault);
        if (!read_type(f[2], &line->type)) return refuse(what, "object type is not 4 hex digits");
        // FFFF is valid hex and gets through read_type, so it needs a refusal of its own.
        if (line->type == kAnyType)
            return refuse(what, "object type FFFF is reserved: it matches every type");
        if (n == 4) {
            std::array<uint8_t, 12> address;
            if (!parse_ipx_address(f[3], &address))
                return refuse(what, "object address is not network:node:socket in hex "
                                    "(8:12:4 digits)");
            line->address = address;
        }
        line->kind = Line::Kind::object;
        line->name = f[1];
        return true;
    }
    return refuse(what, "not a login or object line");
}

std::string login_line(std::string_view name, uint8_t level) {
    // The assertion vanishes under NDEBUG, and a name with a blank would then give a line that
    // read_line splits differently.
    assert(name_fault(name) == nullptr);
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02X", level);
    return "login " + std::string(name) + " " + hex;
}

std::string object_line(std::string_view name, uint16_t type,
                        const std::array<uint8_t, 12>* address) {
    assert(name_fault(name) == nullptr && type != kAnyType);
    char hex[8];
    std::snprintf(hex, sizeof hex, "%04X", type);
    std::string line = "object " + std::string(name) + " " + hex;
    if (address) line += " " + format_ipx_address(*address);
    return line;
}

// Adds one object to the list and both indexes, or returns false for a duplicate and leaves all
// three as they were. The name must already have passed name_fault: its length is not checked
// again before the copy into the 48-byte array.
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
    // The rank is the position this object's index is about to take in the list of its type: the
    // third object of type 4 gets rank 2.
    std::vector<uint32_t>& same = by_type_[type];
    o.rank = static_cast<uint32_t>(same.size());
    // The vector was sized for every line of the file, so the names that
    // the index refers to never move.
    assert(objects_.size() < objects_.capacity());
    objects_.push_back(o);
    std::size_t index = objects_.size() - 1;
    // The key views the name inside the stored object, not the argument, which points into the
    // caller's text. That is why the object is stored before the duplicate test.
    if (!by_name_.emplace(Key{objects_[index].view(), type}, index).second) {
        objects_.pop_back();
        return false;
    }
    // Objects are appended in file order, so each list is ascending, which the binary search in
    // next_of_type needs.
    same.push_back(static_cast<uint32_t>(index));
    return true;
}

std::unique_ptr<Bindery> Bindery::parse(std::string_view text, BinderyError* fault) {
    std::unique_ptr<Bindery> b(new Bindery);
    // An upper bound on the objects: a last line without a line feed counts as well.
    std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    b->objects_.reserve(lines);
    b->by_name_.reserve(lines);

    auto fail = [&](unsigned line, std::string what) {
        fault->line = line;
        fault->what = std::move(what);
        return nullptr;
    };

    unsigned number = 0;
    std::string what;
    while (!text.empty()) {
        ++number;
        std::size_t end = text.find('\n');
        std::string_view raw = text.substr(0, end);
        // Without a line feed, end + 1 would wrap to 0, nothing would be removed and the loop
        // would never finish.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);

        Line line;
        if (!read_line(raw, &line, &what)) return fail(number, std::move(what));
        if (line.kind == Line::Kind::login) {
            if (b->login_) return fail(number, "second login line");
            // The name is copied, so the result does not depend on the text after parse returns.
            b->login_ = Login{std::string(line.name), line.level};
        } else if (line.kind == Line::Kind::object) {
            const std::array<uint8_t, 12>* address = line.address ? &*line.address : nullptr;
            if (!b->add_object(line.name, line.type, address)) {
                // A byte from 0x80 up is no text of the terminal's.
                char type[8];
                std::snprintf(type, sizeof type, "%04X", line.type);
                return fail(number, "object " + escaped_text(line.name) + " of type " + type +
                                        " is listed twice");
            }
        }
    }
    return b;
}

std::optional<std::size_t> Bindery::find(std::string_view name, uint16_t type) const {
    auto it = by_name_.find(Key{name, type});
    if (it == by_name_.end()) return std::nullopt;
    return it->second;
}

// Takes objects of types 4, 7, 4. From 1 for type 4, object 0 has rank 0, so rank 1 gives index 2
// without a search. From 1 for type 7, the object before is of another type, and the binary search
// finds index 1.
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

Status read_file(const std::string& path, std::unique_ptr<Bindery>* bindery, std::string* text,
                 int* error_number) {
    // On this failure, as on a malformed file, *bindery keeps what it held; it is replaced only
    // once the whole file has parsed.
    if (Status status = read_regular_file(path, text, error_number); !status.ok()) return status;
    BinderyError fault;
    std::unique_ptr<Bindery> b = Bindery::parse(*text, &fault);
    if (!b) {
        if (error_number) *error_number = 0;
        return Status::failure(path + ":" + std::to_string(fault.line) + ": " + fault.what);
    }
    *bindery = std::move(b);
    return {};
}

}  // namespace nwclient::bindery
