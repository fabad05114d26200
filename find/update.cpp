// --update: the found boxes merged into a bindery file that the user keeps,
// so that finding again never duplicates a line (the shell refuses a file
// that holds an object twice). The file is read as the shell reads it, and
// refused where the shell would refuse it; it is replaced whole, so that a
// reader sees the old file or the new.
#include <cerrno>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "find.h"
#include "nwclient/bindery.h"
#include "nwclient/diag.h"
#include "nwclient/file.h"
#include "nwclient/nwbindery.h"
#include "nwclient/text.h"

namespace zfind {

namespace {

namespace bindery = nwclient::bindery;

// A new file says who is logged in: its owner's alone.
constexpr mode_t kNewFileMode = 0600;

// The file's lines as they are, without their line ends, once the shell's
// reader has taken the whole file; a missing file has none.
nwclient::Status read_lines(const std::string& path, std::vector<std::string>* lines) {
    std::string text;
    std::unique_ptr<bindery::Bindery> read;
    int number = 0;
    if (nwclient::Status status = bindery::read_file(path, &read, &text, &number); !status.ok()) {
        if (number == ENOENT) return {};
        return nwclient::Status::failure(status.message(), cli::kUsage);
    }
    std::string_view rest = text;
    while (!rest.empty()) {
        std::size_t end = rest.find('\n');
        lines->emplace_back(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    return {};
}

// The boxes the file holds, by name: the index of each one's line and its
// address, if it has one.
struct Held {
    std::size_t line;
    std::optional<std::array<uint8_t, 12>> address;
};
std::unordered_map<std::string, Held> boxes_held(const std::vector<std::string>& lines) {
    std::unordered_map<std::string, Held> held;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        bindery::Line l;
        if (bindery::read_line(lines[i], &l).ok() && l.kind == bindery::Line::Kind::object &&
            l.type == OT_ZEZUR_BOX)
            held.emplace(std::string(l.name), Held{i, l.address});
    }
    return held;
}

// Whether zezur-find wrote the line: it ends with the mark, a comment of
// its own.
bool found_line(std::string_view text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    const std::string_view mark = kFoundMark;
    if (text.size() <= mark.size() || text.substr(text.size() - mark.size()) != mark) return false;
    const char before = text[text.size() - mark.size() - 1];
    return before == ' ' || before == '\t';
}

// Removes the lines zezur-find wrote of boxes that did not answer, each
// said on standard output; true when it removed one. A name a box answered
// as keeps its line, also one that two boxes share.
bool prune_lines(const std::vector<Box>& boxes, const std::string& shown,
                 std::vector<std::string>* lines) {
    std::set<std::string, std::less<>> answered;
    for (const Box& b : boxes) answered.insert(bindery_name(b.name));
    return std::erase_if(*lines, [&](const std::string& text) {
               bindery::Line l;
               if (!found_line(text) || !bindery::read_line(text, &l).ok() ||
                   l.kind != bindery::Line::Kind::object || l.type != OT_ZEZUR_BOX ||
                   answered.count(l.name))
                   return false;
               std::printf("%s: %s removed: no answer\n", shown.c_str(), shown_name(l.name).c_str());
               return true;
           }) > 0;
}

}  // namespace

nwclient::Status check_bindery(const std::string& path) {
    std::vector<std::string> lines;
    return read_lines(path, &lines);
}

nwclient::Status update_bindery(const std::vector<Box>& boxes, const std::string& path, bool prune) {
    std::vector<std::string> lines;
    if (nwclient::Status s = read_lines(path, &lines); !s.ok()) return s;
    // A name from the wire, and the user's path, reach the terminal only
    // as shown_name shows them.
    const std::string shown = shown_name(path);
    bool changed = prune && prune_lines(boxes, shown, &lines);
    const std::unordered_map<std::string, Held> held = boxes_held(lines);
    for (const BinderyEntry& e : bindery_entries(boxes)) {
        std::string address = nwclient::format_ipx_address(e.address);
        if (!e.fault.empty()) {
            nwclient::report("box at " + address + " left out: " + e.fault);
            continue;
        }
        auto it = held.find(e.name);
        if (it != held.end() && it->second.address == e.address) continue;
        // A line moved stays whose it was: the user's, or zezur-find's.
        std::string line = bindery::object_line(e.name, OT_ZEZUR_BOX, &e.address);
        if (it == held.end() || found_line(lines[it->second.line]))
            line += std::string("  ") + kFoundMark;
        if (it != held.end()) lines[it->second.line] = line;
        else lines.push_back(line);
        std::printf("%s: %s %s at %s\n", shown.c_str(), shown_name(e.name).c_str(),
                    it != held.end() ? "now" : "added", address.c_str());
        changed = true;
    }
    if (!changed) return {};
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    if (int error = nwclient::replace_file(path, text, kNewFileMode))
        return nwclient::Status::failure(nwclient::os_error(path + ": cannot replace the file", error),
                                    cli::kUsage);
    return {};
}

}  // namespace zfind
