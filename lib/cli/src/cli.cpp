#include "cli/cli.h"

#include <getopt.h>

#include <cassert>
#include <cstdio>
#include <cstring>

#include "nwclient/diag.h"

namespace cli {

namespace {

constexpr int kHelpKey = 'h';
constexpr int kVersionKey = 'V';

// The option as it was given, for a message: "--name" without its value,
// or "-c" for a short one.
std::string given_name(const char* word, int short_key) {
    if (word != nullptr && std::strncmp(word, "--", 2) == 0) {
        const char* equals = std::strchr(word, '=');
        return equals ? std::string(word, equals) : std::string(word);
    }
    return std::string("-") + static_cast<char>(short_key);
}

// Whether name, or a prefix of it that getopt takes for it, is a long
// option of that key.
bool names_key(const std::vector<option>& longs, const std::string& name, int key) {
    for (const option& o : longs)
        if (o.name != nullptr && o.val == key && std::strncmp(o.name, name.c_str(), name.size()) == 0)
            return true;
    return false;
}

// How many long options begin with name.
int prefixes(const std::vector<option>& longs, const std::string& name) {
    int n = 0;
    for (const option& o : longs)
        if (o.name != nullptr && std::strncmp(o.name, name.c_str(), name.size()) == 0) ++n;
    return n;
}

}  // namespace

int start(nwclient::PacketSockets sockets) {
    if (nwclient::start_platform(sockets)) return kSuccess;
    nwclient::report("No IPX driver.");
    return kFailure;
}

const char* version() { return ZEZUR_VERSION; }

int usage_error(const Program& program, const std::string& message) {
    nwclient::report(message);
    std::fputs(program.usage, stderr);
    return kUsage;
}

int fail(const Program& program, const nwclient::Status& status) {
    if (status.ok()) return kSuccess;
    if (status.is_usage()) return usage_error(program, status.message());
    nwclient::report(status.message());
    return status.exit_status();
}

std::optional<int> read_options(const Program& program, std::span<const Option> options,
                                int argc, char** argv, const TakeOption& take,
                                std::vector<std::string>* operands) {
    // ':' first: a missing value is told apart from an unknown option.
    std::string letters = ":hV";
    std::vector<option> longs;
    for (const Option& o : options) {
        assert(o.key != kHelpKey && o.key != kVersionKey && o.key != '?' && o.key != ':');
        longs.push_back({o.name, o.takes_value ? required_argument : no_argument, nullptr, o.key});
        if (o.key > 0 && o.key < 256) {
            letters += static_cast<char>(o.key);
            if (o.takes_value) letters += ':';
        }
    }
    longs.push_back({"help", no_argument, nullptr, kHelpKey});
    longs.push_back({"version", no_argument, nullptr, kVersionKey});
    longs.push_back({nullptr, 0, nullptr, 0});

    // The messages are ours, in the suite's one form. 0 starts getopt
    // afresh, for a second reading in the same process.
    opterr = 0;
    optind = 0;
    for (;;) {
        int c = getopt_long(argc, argv, letters.c_str(), longs.data(), nullptr);
        if (c == -1) break;
        // getopt has moved past the word that held the option, unless it
        // was a short one in the middle of a cluster (-bx).
        const char* word = optind > 0 && optind <= argc ? argv[optind - 1] : nullptr;
        if (c == kHelpKey) {
            std::fputs(program.usage, stdout);
            std::fputs(program.help, stdout);
            return kSuccess;
        }
        if (c == kVersionKey) {
            std::printf("%s %s\n", program.name, version());
            return kSuccess;
        }
        if (c == ':') return usage_error(program, "option " + given_name(word, optopt) + " needs a value");
        if (c == '?') {
            // getopt says 0 for a long option it does not know, the option's
            // key for a long option given a value it does not take, and the
            // letter for a short option it does not know; the word is then
            // the option's only when it is the long one of that key.
            bool long_form = word != nullptr && std::strncmp(word, "--", 2) == 0 &&
                             (optopt == 0 || names_key(longs, given_name(word, 0).substr(2), optopt));
            if (long_form && optopt != 0)
                return usage_error(program, "option " + given_name(word, optopt) + " takes no value");
            if (long_form && prefixes(longs, given_name(word, 0).substr(2)) > 1)
                return usage_error(program, "option " + given_name(word, 0) + " is ambiguous");
            return usage_error(program, "unknown option " + given_name(long_form ? word : nullptr, optopt));
        }
        nwclient::Status s = take(c, optarg);
        if (!s.ok()) return fail(program, s);
    }
    for (int i = optind; i < argc; ++i) operands->emplace_back(argv[i]);
    return std::nullopt;
}

}  // namespace cli
