/*
 * Finds a user's login for a server in a private text file, or reads the password from the
 * terminal. The path comes from the environment. The file's type, owner and mode are checked
 * before a byte is read, then its lines are tried in order until one matches the wanted server. A
 * line without a password is marked ask, the case that the terminal prompt serves with the server
 * and user already filled in. Passwords pass through buffers that are wiped after use and end up
 * in a Secret.
 */
#include "ncp/credentials.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "ncp/locate.h"
#include "nwclient/diag.h"

namespace nwclient::ncp {
namespace {

// Far more than any user's list of servers.
constexpr size_t kCredentialsCap = 64 * 1024;

// The file's bytes, wiped when they go.
class WipedText {
public:
    ~WipedText() {
        // explicit_bzero, because a plain memset of an object about to die may be optimised away.
        explicit_bzero(buffer_, sizeof buffer_);
    }
    char* data() { return buffer_; }
    static constexpr size_t room() { return kCredentialsCap; }
    size_t length = 0;

private:
    char buffer_[kCredentialsCap + 1];
};

std::string mode_text(mode_t mode) {
    char s[8];
    // The mask drops the file type bits: 0100640 gives "0640".
    std::snprintf(s, sizeof s, "%04o", static_cast<unsigned>(mode & 07777));
    return s;
}

bool blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

// Wipes first, so text must not point into this Secret, and a text that is too long leaves it
// empty rather than holding the old value. An empty text is accepted.
bool Secret::assign(std::string_view text) {
    wipe();
    if (text.size() > bytes_.size()) return false;
    std::memcpy(bytes_.data(), text.data(), text.size());
    length_ = text.size();
    return true;
}

void Secret::wipe() {
    explicit_bzero(bytes_.data(), bytes_.size());
    length_ = 0;
}

void Secret::upper_case() {
    // ASCII letters only: 'a' (0x61) becomes 'A' (0x41), and bytes above 0x7F stay as they are.
    for (size_t i = 0; i < length_; ++i)
        if (bytes_[i] >= 'a' && bytes_[i] <= 'z') bytes_[i] = static_cast<uint8_t>(bytes_[i] - 0x20);
}

std::string credentials_path() {
    const char* named = std::getenv("NW_CLIENT");
    // Set but empty counts as unset. With HOME missing too the path is empty, which open refuses
    // with ENOENT, so read_credentials reports no_file.
    if (named && *named) return named;
    const char* home = std::getenv("HOME");
    if (!home || !*home) return {};
    return std::string(home) + "/.nwclient";
}

Status read_credentials(const std::string& path, std::string_view want_server, Credentials* out,
                        Found* found) {
    *found = Found::no_line;
    // With O_NOFOLLOW a link in the last component fails to open, and the lstat below then names
    // it as a link.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    // Kept at once, since lstat may overwrite errno.
    const int open_error = errno;
    if (fd < 0 && (open_error == ENOENT || open_error == ENOTDIR)) {
        *found = Found::no_file;
        return {};
    }
    struct stat st;
    // A file that cannot be opened is judged by what lstat says of it, so
    // that another's file says whose it is, not only that it is closed.
    if (fd < 0 ? lstat(path.c_str(), &st) != 0 : fstat(fd, &st) != 0) {
        Status refused = Status::failure(os_error("credentials file " + path, fd < 0 ? open_error : errno));
        if (fd >= 0) ::close(fd);
        return refused;
    }
    std::string fault;
    // The first fault found is the one reported, so the owner is named before the mode. Any group
    // or other bit refuses the file: 0640 & 077 leaves 040, while 0600 and 0400 pass.
    if (S_ISLNK(st.st_mode)) fault = "a symbolic link, not a regular file";
    else if (!S_ISREG(st.st_mode)) fault = "not a regular file";
    else if (st.st_uid != geteuid()) fault = "owned by uid " + std::to_string(st.st_uid) + ", not by this user";
    else if (st.st_mode & 077) fault = "group or others may read or write it; it must be mode 0600";
    else if (static_cast<size_t>(st.st_size) > kCredentialsCap) fault = "larger than any list of servers";
    // Nothing wrong with the file's type, owner or mode, yet it did not open, as with one's own
    // file of mode 0000: the reason is open's own.
    if (fault.empty() && fd < 0) return Status::failure(os_error("credentials file " + path, open_error));
    if (!fault.empty()) {
        if (fd >= 0) ::close(fd);
        return Status::failure("credentials file " + path + " (mode " + mode_text(st.st_mode) +
                               ") refused: " + fault);
    }

    // One buffer serves every call, so calls must not overlap.
    static WipedText text;   // 64 KiB: off the stack
    text.length = 0;
    for (;;) {
        const ssize_t n = ::read(fd, text.data() + text.length, WipedText::room() - text.length);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            Status refused = Status::failure(os_error("credentials file " + path));
            ::close(fd);
            explicit_bzero(text.data(), text.length);
            return refused;
        }
        if (n == 0 || text.length + static_cast<size_t>(n) >= WipedText::room()) {
            text.length += static_cast<size_t>(n);
            break;
        }
        text.length += static_cast<size_t>(n);
    }
    ::close(fd);

    const std::string_view all(text.data(), text.length);
    size_t at = 0;
    int line_number = 0;
    Status verdict;
    // Stops at the first match or the first malformed line; lines after that are not looked at. An
    // error therefore leaves found at no_line.
    while (at < all.size() && *found != Found::line) {
        size_t end = all.find('\n', at);
        // A last line without a newline still counts; at then passes the end and the loop stops.
        if (end == std::string_view::npos) end = all.size();
        std::string_view line = all.substr(at, end - at);
        at = end + 1;
        ++line_number;
        while (!line.empty() && (line.back() == '\r' || blank(line.back()))) line.remove_suffix(1);
        while (!line.empty() && blank(line.front())) line.remove_prefix(1);
        if (line.empty() || line.front() == '#') continue;

        size_t gap = 0;
        while (gap < line.size() && !blank(line[gap])) ++gap;
        const std::string_view who = line.substr(0, gap);
        // The rest of the line is the password, inner blanks included: "SRV/ANN  two words" gives
        // "two words".
        std::string_view password = line.substr(gap);
        while (!password.empty() && blank(password.front())) password.remove_prefix(1);
        const size_t slash = who.find('/');
        const std::string where = path + ":" + std::to_string(line_number) + ": ";
        if (slash == std::string_view::npos || slash == 0 || slash + 1 == who.size()) {
            verdict = Status::failure(where + "not SERVER/USER [PASSWORD]");
            break;
        }
        const std::string_view server = who.substr(0, slash), user = who.substr(slash + 1);
        // An empty want_server takes the first entry.
        if (!want_server.empty() && !same_server(server, want_server)) continue;
        if (user.size() > kMaxObjectName) {
            verdict = Status::failure(where + "a user name is at most 47 characters");
            break;
        }
        out->server = std::string(server);
        out->user = std::string(user);
        if (password.empty()) {
            // Nothing after the name means ask, while a lone "-" says that there is no password.
            out->source = PasswordSource::ask;
        } else if (password == "-") {
            out->source = PasswordSource::none;
        } else if (!out->password.assign(password)) {
            verdict = Status::failure(where + "a password is at most 127 characters");
            break;
        } else {
            out->source = PasswordSource::file;
        }
        *found = Found::line;
    }
    // Only now, as line, who and password are views into this buffer; what out keeps has been
    // copied.
    explicit_bzero(text.data(), text.length);
    text.length = 0;
    return verdict;
}

Status ask_password(const Credentials& c, Secret* out) {
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return Status::failure("no password for " + c.server + "/" + c.user +
                               " in the credentials file, and no terminal to ask for one");
    const std::string prompt = "Password for " + c.server + "/" + c.user + ": ";
    (void)!::write(fd, prompt.data(), prompt.size());
    termios saved{};
    const bool is_tty = tcgetattr(fd, &saved) == 0;
    if (is_tty) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // The typed newline still shows, so later output starts on a fresh line.
        quiet.c_lflag |= ECHONL;
        tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    char typed[kMaxPassword + 2];
    size_t n = 0;
    bool ended = false;
    // Room for more than the longest password, so that one too long reaches assign and is refused,
    // not cut short.
    while (n < sizeof typed) {
        char ch;
        const ssize_t r = ::read(fd, &ch, 1);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        if (ch == '\n' || ch == '\r') {
            ended = true;
            break;
        }
        typed[n++] = ch;
    }
    if (is_tty) tcsetattr(fd, TCSAFLUSH, &saved);
    ::close(fd);
    // Input that ends before a line end is no password; Enter alone gives an empty one and
    // succeeds.
    const bool ok = ended && out->assign(std::string_view(typed, n));
    explicit_bzero(typed, sizeof typed);
    if (!ok)
        return Status::failure(ended ? "the password typed is longer than 127 characters"
                                     : "no password was typed");
    return {};
}

}  // namespace nwclient::ncp
