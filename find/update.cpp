// --update: the found boxes merged into a bindery file that the user keeps,
// so that finding again never duplicates a line (the shell refuses a file
// that holds an object twice). The file is written anew beside itself and
// renamed over the old one: a reader sees the old file or the new, whole.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "find.h"
#include "nwclient/diag.h"
#include "nwclient/nwbindery.h"
#include "nwclient/text.h"

namespace zfind {

namespace {

// The largest bindery file merged; beyond it the file is not one.
constexpr std::size_t kMaxFile = 64u << 20;

// An object line of a box, split: "object NAME 8003 ADDRESS", blanks or
// tabs between; false for any other line.
bool box_line(const std::string& line, std::string* name, std::array<uint8_t, 12>* address,
              bool* has_address) {
    std::istringstream in(line);
    std::string word, type, where, rest;
    if (!(in >> word >> *name >> type) || word != "object") return false;
    char* end = nullptr;
    if (std::strtoul(type.c_str(), &end, 16) != OT_ZEZUR_BOX || *end != '\0') return false;
    *has_address = static_cast<bool>(in >> where);
    if (*has_address && !nwclient::parse_ipx_address(where, address)) *has_address = false;
    return true;
}

std::string object_line(const std::string& name, const std::array<uint8_t, 12>& address) {
    char type[8];
    std::snprintf(type, sizeof type, "%04X", OT_ZEZUR_BOX);
    return "object " + name + " " + type + " " + nwclient::format_ipx_address(address);
}

// The file's lines as they are, without their line ends; a missing file
// has none.
bool read_lines(const std::string& path, std::vector<std::string>* lines) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return errno == ENOENT;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad() || text.size() > kMaxFile) {
        errno = in.bad() ? EIO : EFBIG;
        return false;
    }
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        lines->push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return true;
}

// Writes the lines to a new file beside path and renames it over path,
// with the old file's permissions (0600 for a new one: it says who is
// logged in).
bool replace_file(const std::string& path, const std::vector<std::string>& lines) {
    std::string temp = path + ".XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    struct stat old {};
    mode_t mode = stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0600;
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    bool ok = fchmod(fd, mode) == 0;
    for (std::size_t at = 0; ok && at < text.size();) {
        ssize_t n = write(fd, text.data() + at, text.size() - at);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) at += static_cast<std::size_t>(n);
    }
    ok = ok && fsync(fd) == 0;
    int saved = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (ok && rename(temp.c_str(), path.c_str()) == 0) return true;
    if (ok) saved = errno;
    unlink(temp.c_str());
    errno = saved;
    return false;
}

}  // namespace

int update_bindery(const std::vector<Box>& boxes, const std::string& given) {
    // A link is followed, so that the file it names is the one replaced.
    std::string path = given;
    if (char* real = realpath(given.c_str(), nullptr)) {
        path = real;
        std::free(real);
    }
    std::vector<std::string> lines;
    if (!read_lines(path, &lines)) {
        nwclient::report(nwclient::os_error(given));
        return 1;
    }
    // A name from the wire, and the user's path, reach the terminal only
    // as shown_name shows them.
    const std::string shown = shown_name(given);
    bool changed = false;
    for (const BinderyEntry& e : bindery_entries(boxes)) {
        std::string address = nwclient::format_ipx_address(e.address);
        if (!e.fault.empty()) {
            nwclient::report("box at " + address + " left out: " + e.fault);
            continue;
        }
        bool found = false;
        for (std::string& line : lines) {
            std::string name;
            std::array<uint8_t, 12> had{};
            bool has_address = false;
            if (!box_line(line, &name, &had, &has_address) || name != e.name) continue;
            found = true;
            if (has_address && had == e.address) break;
            line = object_line(e.name, e.address);
            std::printf("%s: %s now at %s\n", shown.c_str(), shown_name(e.name).c_str(),
                        address.c_str());
            changed = true;
            break;
        }
        if (found) continue;
        lines.push_back(object_line(e.name, e.address));
        std::printf("%s: %s added at %s\n", shown.c_str(), shown_name(e.name).c_str(),
                    address.c_str());
        changed = true;
    }
    if (changed && !replace_file(path, lines)) {
        nwclient::report(nwclient::os_error(given + ": cannot replace the file"));
        return 1;
    }
    return 0;
}

}  // namespace zfind
