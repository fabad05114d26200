#include "node_memory.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "nwclient/text.h"

namespace nwclient {

namespace {

// "SSSSSSSS:PPPP NNNNNNNN:NNNNNNNNNNNN\n"
constexpr std::size_t kLine = 36;
// Far more lines than a server has slots; a longer file is not read on.
constexpr std::size_t kMaxLines = 1024;

struct Line {
    std::array<uint8_t, 4> ip{};
    std::array<uint8_t, 2> port{};
    std::array<uint8_t, 4> network{};
    std::array<uint8_t, 6> node{};
};

bool parse_line(std::string_view text, Line* out) {
    if (text.size() != kLine || text[8] != ':' || text[13] != ' ' || text[22] != ':' ||
        text[35] != '\n')
        return false;
    return hex_bytes(text.substr(0, 8), out->ip.data(), 4) &&
           hex_bytes(text.substr(9, 4), out->port.data(), 2) &&
           hex_bytes(text.substr(14, 8), out->network.data(), 4) &&
           hex_bytes(text.substr(23, 12), out->node.data(), 6);
}

std::string format_line(const Line& l) {
    return hex_text(l.ip.data(), 4) + ":" + hex_text(l.port.data(), 2) + " " +
           hex_text(l.network.data(), 4) + ":" + hex_text(l.node.data(), 6) + "\n";
}

bool blank(const std::array<uint8_t, 6>& node) { return node == std::array<uint8_t, 6>{}; }

std::string from(const char* variable, const char* below) {
    const char* v = std::getenv(variable);
    if (!v || v[0] != '/') return {};
    return std::string(v) + below;
}

}  // namespace

std::string node_memory_path() {
    std::string dir = from("XDG_RUNTIME_DIR", "");
    if (dir.empty()) dir = from("XDG_CACHE_HOME", "");
    if (dir.empty()) dir = from("HOME", "/.cache");
    if (dir.empty()) return {};
    return dir + "/zezur-tools/tunnel-nodes";
}

NodeClaim::NodeClaim(const sockaddr_in& server) {
    std::memcpy(server_ip_.data(), &server.sin_addr.s_addr, 4);
    server_port_ = server.sin_port;
    std::string path = node_memory_path();
    if (path.empty()) return;
    // The folders on the way (a cache directory may not exist yet), each
    // made if missing; the last, ours, for this user alone. Plain mkdir:
    // std::filesystem would carry a megabyte of the C++ runtime into every
    // program for this one call.
    std::string dir = path.substr(0, path.rfind('/'));
    for (std::size_t at = dir.find('/', 1); at != std::string::npos; at = dir.find('/', at + 1))
        mkdir(dir.substr(0, at).c_str(), 0755);
    mkdir(dir.c_str(), 0700);
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0) scan(false);
}

NodeClaim::~NodeClaim() {
    // Closing the file releases the line's lock.
    if (fd_ >= 0) close(fd_);
}

bool NodeClaim::lock(std::size_t line, bool on) {
    struct flock l {};
    l.l_type = on ? F_WRLCK : F_UNLCK;
    l.l_whence = SEEK_SET;
    l.l_start = static_cast<off_t>(line * kLine);
    l.l_len = kLine;
    return fcntl(fd_, F_OFD_SETLK, &l) == 0;
}

bool NodeClaim::take_freed() {
    if (fd_ < 0 || remembered_) return false;
    return scan(true);
}

// Claims, in this order, a free line with a node of this server, a free
// blank line, a new line at the end. The lines are read before they are
// locked, so each is read again once its lock is held.
bool NodeClaim::scan(bool remembered_only) {
    struct stat st;
    if (fstat(fd_, &st) != 0) return false;
    std::size_t lines = std::min(static_cast<std::size_t>(st.st_size) / kLine, kMaxLines);
    char text[kLine];
    auto read_line = [&](std::size_t i, Line* l) {
        return pread(fd_, text, kLine, static_cast<off_t>(i * kLine)) ==
                   static_cast<ssize_t>(kLine) &&
               parse_line({text, kLine}, l);
    };
    auto ours = [&](const Line& l) {
        uint16_t port;
        std::memcpy(&port, l.port.data(), 2);
        return l.ip == server_ip_ && port == server_port_ && !blank(l.node);
    };
    auto take = [&](std::size_t i, const Line& l, bool remembered) {
        if (claimed_) lock(line_, false);
        claimed_ = true;
        line_ = i;
        remembered_ = remembered;
        network_ = l.network;
        node_ = l.node;
        return true;
    };
    Line l;
    for (std::size_t i = 0; i < lines; ++i) {
        if ((claimed_ && i == line_) || !read_line(i, &l) || !ours(l)) continue;
        if (!lock(i, true)) continue;
        if (read_line(i, &l) && ours(l)) return take(i, l, true);
        lock(i, false);
    }
    if (remembered_only) return false;
    // A full file gives up a free line of another server: a server long
    // gone has no use for it.
    const bool full = lines >= kMaxLines;
    for (std::size_t i = 0; i < lines; ++i) {
        if (!full && read_line(i, &l) && !blank(l.node)) continue;
        if (!lock(i, true)) continue;
        if (full || !read_line(i, &l) || blank(l.node)) return take(i, Line{}, false);
        lock(i, false);
    }
    // Two programs may append at once: the one that loses a line's lock
    // tries the next.
    for (std::size_t i = lines; i < kMaxLines; ++i) {
        if (!lock(i, true)) continue;
        std::string empty = format_line(Line{});
        if (pwrite(fd_, empty.data(), empty.size(), static_cast<off_t>(i * kLine)) !=
            static_cast<ssize_t>(empty.size())) {
            lock(i, false);
            return false;
        }
        return take(i, Line{}, false);
    }
    return false;
}

void NodeClaim::keep(const std::array<uint8_t, 4>& network, const std::array<uint8_t, 6>& node) {
    network_ = network;
    node_ = node;
    remembered_ = true;
    if (!claimed_) return;
    Line l;
    l.ip = server_ip_;
    std::memcpy(l.port.data(), &server_port_, 2);
    l.network = network;
    l.node = node;
    std::string text = format_line(l);
    if (pwrite(fd_, text.data(), text.size(), static_cast<off_t>(line_ * kLine)) !=
        static_cast<ssize_t>(text.size())) {
        // A line half written would be read as blank: nothing is lost.
    }
}

}  // namespace nwclient
