// The file: "[BOX]" sections of "name = value" lines, "#" comments, blank
// lines. Whatever it holds is checked here, line by line, by the set
// command's own rules, before any of it can reach a box.
#include <cstring>

#include "config.h"
#include "ipx/access.h"
#include "nwclient/bindery.h"
#include "nwclient/text.h"

namespace zconfig {

namespace {

// Blanks and tabs go from both ends, but a '\r' goes only from the tail, where a file with CRLF
// line ends leaves it once the text is split at '\n'. A blank that belongs to the edge of a value
// must therefore be written \x20 in the file.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

std::string quoted(std::string_view s) { return "\"" + escape(s) + "\""; }

// The spellings set takes for a word setting, for a message.
std::string spellings(const SettingRule& rule) {
    std::string out;
    for (const zezur::Named& w : rule.accepted) {
        if (!out.empty()) out += ", ";
        out += w.name;
    }
    return out + (rule.upper_first ? " (any case)" : "");
}

// Why set would refuse this value of the item; empty when it takes it.
std::string refusal(const Item& item, const std::string& value, Value* out) {
    // The tests run from the particular to the general: the NUL byte and the empty value get
    // messages of their own, then check_set_value judges what is left. The out value is written
    // only on success.
    const SettingRule& rule = setting_rule(item.setting);
    std::string what = std::string(item.label) + ": ";
    if (rule.form == ValueForm::text) {
        // check_set_value takes a C string and would see the name end at the NUL, so a value such
        // as A\x00B has to be stopped before it.
        if (value.find('\0') != std::string::npos)
            return what + "a name cannot hold the byte \\x00";
        char upper[64];
        capitalize(upper, item.label);
        if (value.empty() && !may_omit_value(upper))
            return what + "set takes no empty value here";
    }
    uint16_t code = 0;
    if (check_set_value(rule, value.c_str(), false, &code)) {
        out->code = code;
        if (rule.form == ValueForm::text) out->text = value;
        return "";
    }
    switch (rule.form) {
    case ValueForm::text:
        return what + "a name of at most 47 characters, not " + std::to_string(value.size());
    case ValueForm::word: return what + quoted(value) + " is not one of " + spellings(rule);
    case ValueForm::number: break;
    }
    return what + quoted(value) + " is not a number from " + std::to_string(rule.low) + " to " +
           std::to_string(rule.high);
}

// The item a name in the file stands for: any name set takes, in any case.
std::optional<std::size_t> item_of(std::string_view name) {
    // The copy needs room for its terminator, so 63 characters is the longest name that goes into
    // the 64-byte buffer; a longer one counts as unknown.
    if (name.size() >= 64) return std::nullopt;
    char upper[64];
    std::memcpy(upper, name.data(), name.size());
    upper[name.size()] = '\0';
    capitalize(upper, upper);
    const SetName* n = find_set_name(upper);
    if (n == nullptr) return std::nullopt;
    // The match is by setting and slot, not by spelling, so two names that set knows for one
    // setting give the same index, and the duplicate test in the reader catches them as one.
    for (std::size_t i = 0; i < kItems; ++i)
        if (items()[i].setting == n->setting && items()[i].slot == n->slot) return i;
    return std::nullopt;
}

// A section's box name: a name the bindery can hold, upper-cased as the
// programs look names up.
std::string box_fault(const std::string& name) {
    if (name.empty()) return "a section needs a box name: [BOX]";
    const char* fault = nwclient::bindery::name_fault(name);
    return fault ? "box name " + quoted(name) + " " + fault : "";
}

class Reader {
public:
    FleetFile fleet;

    void line(std::size_t number, std::string_view raw) {
        at_ = number;
        if (raw.size() > kMaxLine) return error("a line longer than " + std::to_string(kMaxLine) + " bytes");
        for (unsigned char c : raw)
            if ((c < 0x20 && c != '\t' && c != '\r') || c == 0x7F)
                return error("a control byte in the line: a value writes it as \\xNN");
        std::string_view s = trim(raw);
        if (s.rfind("# [", 0) == 0) return mark(s.substr(3));
        if (s.empty() || s.front() == '#') return;
        if (s.front() == '[') return header(s);
        // The lines of a section whose header was refused belong to no
        // box: that one error says it all.
        if (skipping_) return;
        std::size_t eq = s.find('=');
        if (eq == std::string_view::npos)
            return error("expected \"name = value\", \"[BOX]\" or a \"#\" comment, not " + quoted(s));
        std::string_view name = trim(s.substr(0, eq));
        std::optional<std::size_t> item = item_of(name);
        if (!item) return error("no such setting " + quoted(name));
        std::string value;
        if (!unescape(trim(s.substr(eq + 1)), &value))
            return error(std::string(items()[*item].label) +
                         ": a backslash must begin \\xNN (two hex digits) or \\\\");
        Entry e;
        e.item = *item;
        e.line = number;
        std::string why = refusal(items()[*item], value, &e.value);
        if (!why.empty()) return error(why);
        if (current_ == nullptr) return error("a setting before the first [BOX] section");
        if (const Entry* first = current_->find(*item))
            return error(std::string(items()[*item].label) + " given twice in [" +
                         escape(current_->box) + "] (first at line " + std::to_string(first->line) + ")");
        current_->entries.push_back(std::move(e));
    }

private:
    std::size_t at_ = 0;
    // The section being read: always the last one, taken again after each
    // push, since a push moves the others.
    Section* current_ = nullptr;
    bool skipping_ = false;

    void error(std::string message) {
        // Errors past the cap are dropped, but those kept still make the list non-empty, which is
        // what read_file goes by.
        if (fleet.errors.size() < kMaxErrors) fleet.errors.push_back({at_, std::move(message)});
    }

    // A box's name in a mark is as escaped as in a header; a mark that
    // does not read as one is a comment like any other.
    void mark(std::string_view s) {
        std::size_t end = s.find("]:");
        std::string name;
        if (end == std::string_view::npos || !unescape(s.substr(0, end), &name) ||
            !box_fault(name).empty() || fleet.unread.size() >= kMaxSections)
            return;
        char upper[zezur::VSP_NAME_SIZE];
        capitalize(upper, name.c_str());
        fleet.unread.emplace_back(upper);
    }

    void header(std::string_view s) {
        current_ = nullptr;
        skipping_ = true;
        if (s.back() != ']') return error("a section header is \"[BOX]\", not " + quoted(s));
        std::string name;
        if (!unescape(trim(s.substr(1, s.size() - 2)), &name))
            return error("a backslash must begin \\xNN (two hex digits) or \\\\");
        if (std::string why = box_fault(name); !why.empty()) return error(why);
        char upper[zezur::VSP_NAME_SIZE];
        capitalize(upper, name.c_str());
        if (const Section* first = fleet.find(upper))
            return error("[" + escape(upper) + "] given twice (first at line " +
                         std::to_string(first->line) + ")");
        if (fleet.sections.size() >= kMaxSections)
            return error("more than " + std::to_string(kMaxSections) + " sections");
        fleet.sections.push_back({upper, at_, {}});
        current_ = &fleet.sections.back();
        skipping_ = false;
    }
};

}  // namespace

const Entry* Section::find(std::size_t item) const {
    for (const Entry& e : entries)
        if (e.item == item) return &e;
    return nullptr;
}

const Section* FleetFile::find(std::string_view box) const {
    for (const Section& s : sections)
        if (s.box == box) return &s;
    return nullptr;
}

std::string escape(std::string_view bytes) {
    // The suite's escape of a box's text, from the blank on, and then the
    // file's own two signs, which that escape leaves and never writes.
    std::string escaped = nwclient::escaped_text(bytes, 0x21);
    std::string out;
    out.reserve(escaped.size());
    for (char c : escaped) {
        // For example, a '#' followed by 1 becomes \x231, which unescape reads back rightly
        // because it takes exactly two digits.
        if (c == '=') out += "\\x3D";
        else if (c == '#') out += "\\x23";
        else out += c;
    }
    return out;
}

bool unescape(std::string_view text, std::string* out) {
    out->clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            *out += text[i];
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '\\') {
            *out += '\\';
            ++i;
            continue;
        }
        if (i + 3 >= text.size() || text[i + 1] != 'x') return false;
        int hi = nwclient::hex_digit(text[i + 2]), lo = nwclient::hex_digit(text[i + 3]);
        if (hi < 0 || lo < 0) return false;
        *out += static_cast<char>(hi << 4 | lo);
        i += 3;
    }
    return true;
}

FleetFile parse(std::string_view text) {
    Reader r;
    std::size_t number = 0;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        r.line(++number, line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return std::move(r.fleet);
}

}  // namespace zconfig
