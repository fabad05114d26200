/*
 * Turns one typed or piped password into the hash that the file server's login compares with. The
 * object ID is checked before anything is read, because it goes into the hash together with the
 * password. The read runs in a scope of its own, so that NoEcho has restored the terminal before a
 * message or the hash is printed.
 */
#include "hash_password.h"

#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>

#include "nwclient/diag.h"
#include "nwclient/ncp_password.h"
#include "nwclient/ncp_wire.h"
#include "nwclient/text.h"

namespace sim {

namespace {

// The terminal's echo, off while the password is typed and back after,
// whatever way the read ends.
class NoEcho {
public:
    NoEcho() {
        if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved_) != 0) return;
        termios quiet = saved_;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // True only if echo was really switched off, so the destructor restores nothing for a pipe
        // or after a failed call.
        on_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    }
    ~NoEcho() {
        if (!on_) return;
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
        std::fputc('\n', stderr);
    }
    NoEcho(const NoEcho&) = delete;
    NoEcho& operator=(const NoEcho&) = delete;

private:
    termios saved_{};
    bool on_ = false;
};

}  // namespace

int hash_password_main(const std::string& id_text) {
    uint64_t id = 0;
    if (id_text.empty() || id_text.size() > 8 || !nwclient::parse_hex(id_text, 0xFFFFFFFF, &id) ||
        id == 0 || id == nwclient::ncp::kNoObject) {
        nwclient::report("--hash-password " + id_text +
                         ": expected an object ID, 1 to 8 hex digits (a user's \"id\")");
        return 1;
    }
    // Read byte by byte into a fixed buffer: no copy of the password is
    // left in a stdio or string buffer that is not wiped.
    uint8_t password[nwclient::ncp::kMaxPassword + 1];
    size_t n = 0;
    bool too_long = false;
    {
        if (isatty(STDIN_FILENO)) std::fputs("Password: ", stderr);
        NoEcho quiet;
        for (;;) {
            uint8_t c;
            ssize_t got = ::read(STDIN_FILENO, &c, 1);
            if (got <= 0 || c == '\n') break;
            // The rest of an overlong line is still read and dropped, so the buffer never
            // overflows and the line is consumed to its end.
            if (n == nwclient::ncp::kMaxPassword) {
                too_long = true;
                continue;
            }
            password[n++] = c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 'a' + 'A') : c;
        }
    }
    // A line ending in CR LF leaves its CR behind, which would otherwise be hashed as part of the
    // password.
    if (n > 0 && password[n - 1] == '\r') --n;
    if (too_long) {
        explicit_bzero(password, sizeof password);
        nwclient::report("--hash-password: a password is at most 127 bytes");
        return 1;
    }
    auto hash = nwclient::ncp::hash_password(static_cast<uint32_t>(id),
                                             std::span<const uint8_t>(password, n));
    explicit_bzero(password, sizeof password);
    std::printf("%s\n", nwclient::hex_text(hash.data(), hash.size()).c_str());
    return 0;
}

}  // namespace sim
