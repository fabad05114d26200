// The command line of the suite's Linux tools (zezur-find, zezur-exporter,
// zezur-config, zezur-sim), read one way: getopt_long with the options
// anywhere among the operands, --help and --version answered on standard
// output with status 0, a usage error said on standard error as
// "program: message" followed by the usage, with status 2, and every other
// message in the same "program: message" form (nwclient::report).
//
// A main reads:
//
//     if (int status = cli::start()) return status;
//     constexpr cli::Program kProgram{"zezur-x", kUsage, kHelp};
//     constexpr cli::Option kOptions[] = {{"wait", 'w', cli::kValue}, ...};
//     std::vector<std::string> operands;
//     auto done = cli::read_options(kProgram, kOptions, argc, argv,
//         [&](int key, const char* value) -> nwclient::Status { ... }, &operands);
//     if (done) return *done;
//     ...
//     if (nwclient::Status s = run(...); !s.ok()) return cli::fail(kProgram, s);
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cli/status.h"
#include "nwclient/start.h"

namespace cli {

// What main does first, before it reads an option: the platform's start
// (nwclient::start_platform). 0 to go on, or 1 once "program: No IPX
// driver." has followed the reason.
int start(nwclient::PacketSockets sockets = nwclient::PacketSockets::driver);

// The suite's one version, as every program's --version prints it.
const char* version();

struct Program {
    const char* name;    // as --version prints it: "zezur-sim"
    // The synopsis: lines that each end in a newline, the first beginning
    // "usage: ". A usage error prints it on standard error.
    const char* usage;
    // What --help prints after the synopsis; "" for nothing more.
    const char* help;
};

inline constexpr bool kValue = true;     // the option takes a value
inline constexpr bool kNoValue = false;

struct Option {
    const char* name;   // the long name, without "--"
    // The short letter ('w' for -w), or a number above 255 for a long
    // option only; the callback is given it to say which option it is.
    int key;
    bool takes_value;
};

// What the callback gets for each option given, in order: its key and its
// value (nullptr when it takes none). A Status that is not ok refuses the
// option: its message is said with the usage when it is a usage error
// (Status::usage), or alone as a failure with the status it carries.
using TakeOption = std::function<nwclient::Status(int key, const char* value)>;

// Reads argv's options with getopt_long and hands each to take; the
// operands, in order, go to *operands. --help (-h) and --version (-V) are
// every program's and answered here; options must not use their letters.
// Returns nothing when main goes on, or the status it must end with:
// 0 once --help or --version has printed, 2 after a usage error (an
// unknown option, a value missing, or a value take refused), said with the
// usage on standard error.
std::optional<int> read_options(const Program& program, std::span<const Option> options,
                                int argc, char** argv, const TakeOption& take,
                                std::vector<std::string>* operands);

// A usage error found once the options are read (an operand missing, two
// options that exclude each other): says message and the usage on
// standard error; returns 2.
int usage_error(const Program& program, const std::string& message);

// Says a status that is not ok as "program: message" on standard error
// (and the usage too when it is a usage error); returns its exit status,
// 0 for success, which says nothing.
int fail(const Program& program, const nwclient::Status& status);

}  // namespace cli
