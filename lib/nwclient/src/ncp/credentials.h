// The credentials file, as the Linux ncpfs utilities keep it: one
// connection a line, "SERVER/USER PASSWORD"; lines that start with '#' and
// empty lines are comments; the password "-" means none, and a line
// without one means: ask on the terminal. NW_CLIENT names the file,
// $HOME/.nwclient by default.
//
// The file holds passwords, so it is read only when it is a regular file
// of the user's own that no one else may read or write; a file that is
// not is refused with its name and mode. What was read is wiped as soon as
// the lines are parsed, and a password as soon as its answer is made.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "nwclient/ncp_wire.h"
#include "nwclient/status.h"

namespace nwclient::ncp {

// A password in memory: fixed room, wiped on destruction and on wipe().
class Secret {
public:
    Secret() = default;
    ~Secret() { wipe(); }
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    // False when text is longer than the room.
    bool assign(std::string_view text);
    void wipe();
    void upper_case();
    std::span<const uint8_t> bytes() const { return {bytes_.data(), length_}; }
    size_t size() const { return length_; }

private:
    std::array<uint8_t, kMaxPassword> bytes_{};
    size_t length_ = 0;
};

enum class PasswordSource { file, none, ask };

struct Credentials {
    std::string server;    // as the line writes it
    std::string user;
    PasswordSource source = PasswordSource::none;
    Secret password;       // for PasswordSource::file
};

// The path of the credentials file; empty when neither NW_CLIENT nor HOME
// is set.
std::string credentials_path();

// What read_credentials found for the server asked: no file, a file
// without its line, or its line.
enum class Found { no_file, no_line, line };

// Reads the file at path into *out: *found says whether there is a file
// and a line in it. want_server: the line for this server (compared
// without regard to case); empty: the first line. A file that is not fit
// to read fails, saying why (its name and mode, or what is malformed,
// with the line).
Status read_credentials(const std::string& path, std::string_view want_server, Credentials* out,
                        Found* found);

// Asks for the password of server/user on /dev/tty with echo off. Fails
// when there is no terminal or nothing is typed.
Status ask_password(const Credentials& c, Secret* out);

}  // namespace nwclient::ncp
