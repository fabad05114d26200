// The command line, read by the suite's helper: a usage error reported
// with the usage and status 2, --help and --version on standard output.
#include <arpa/inet.h>
#include <netdb.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/cli.h"
#include "find.h"
#include "nwclient/text.h"

namespace zfind {

namespace {

const char kUsage[] =
    "usage: zezur-find [--bindery [--update FILE [--prune]] | --json] [--wait SECONDS]\n"
    "                  [--network NET] [--udp HOST:PORT-PORT]\n"
    "       zezur-find --watch [--json] [--interval SECONDS] [--wait SECONDS]\n"
    "                  [--network NET] [--udp HOST:PORT-PORT]\n"
    "       zezur-find --help | --version\n";

// The limits and defaults here are written by hand: 4096 ports must follow kMaxUdpPorts, and the
// defaults of 2 and 10 seconds the initial values in Options.
const char kHelp[] =
    "\n"
    "Asks every ZE-ZUR box of the network at once for its network settings\n"
    "and prints one line per box that answers, sorted by name: its machine\n"
    "name, its IPX address, its frame type and its mode; on Ethernet, the\n"
    "frame types it answered in too, asked in all four at once.\n"
    "\n"
    "  -b, --bindery         print the boxes as bindery-file lines instead\n"
    "  -U, --update FILE     with --bindery: merge the boxes into the bindery\n"
    "                        file FILE, adding new ones and moving those whose\n"
    "                        address changed\n"
    "  -p, --prune           with --update: remove the boxes that zezur-find\n"
    "                        added to FILE and that no longer answer\n"
    "  -j, --json            print the boxes as one JSON array\n"
    "  -W, --watch           ask again every interval, and print a line when a\n"
    "                        box appears (+), changes (~) or goes away (-);\n"
    "                        with --json, one JSON object a line\n"
    "  -i, --interval SECONDS\n"
    "                        with --watch: from one question to the next\n"
    "                        (default 10)\n"
    "  -w, --wait SECONDS    how long to collect answers (default 2)\n"
    "  -n, --network NET     ask the boxes of network NET (hex), through the\n"
    "                        router that answers for it\n"
    "  -u, --udp HOST:PORT-PORT\n"
    "                        in UDP direct mode, ask each UDP port of the\n"
    "                        range on HOST (at most 4096 ports); may be given\n"
    "                        more than once\n"
    "  -h, --help            print this text\n"
    "  -V, --version         print the version\n"
    "\n"
    "Exit status: 0 when a box answered, 1 when none did, 2 for a usage error.\n";

bool read_wait(const char* text, double* seconds) {
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(text, &end);
    // Refuses text without a number, anything after it ("2s"), a value out of double's range, and
    // the "inf" and "nan" that strtod accepts. Fractions such as 0.5 pass.
    if (end == text || *end != '\0' || errno != 0 || !std::isfinite(v)) return false;
    // Zero is refused, kMaxWait itself is allowed; the messages in parse_options spell that limit
    // out as 3600 and must change with it.
    if (v <= 0 || v > kMaxWait) return false;
    *seconds = v;
    return true;
}

// 1 to 8 hex digits, as the bindery file's network less its leading zeros.
bool read_network(std::string_view text, std::array<uint8_t, 4>* network) {
    // The upper bound also keeps 8 - text.size() below from wrapping round to a huge count of
    // zeros.
    if (text.empty() || text.size() > 8) return false;
    // Padded on the left to the full 4 bytes: "1F" becomes "0000001F", so the network is 00 00 00
    // 1F.
    std::string digits = std::string(8 - text.size(), '0') + std::string(text);
    return nwclient::hex_bytes(std::string_view(digits), network->data(), 4);
}

// A port: decimal digits only, 1 to 65535.
bool read_port(std::string_view text, uint16_t* port) {
    uint64_t v = 0;
    // The limit of 65535 makes the value fit the 16-bit port; 0 is within that limit and so needs
    // its own test.
    if (!nwclient::parse_decimal(text, 65535, &v) || v == 0) return false;
    *port = static_cast<uint16_t>(v);
    return true;
}

// HOST:PORT-PORT or HOST:PORT; HOST an IPv4 address or a name that has one.
nwclient::Status read_udp(const std::string& text, UdpRange* range) {
    auto refuse = [&](const std::string& why) {
        return nwclient::Status::usage("--udp \"" + text + "\": " + why);
    };
    std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return refuse("expected HOST:PORT-PORT");
    std::string host = text.substr(0, colon);
    std::string_view ports = std::string_view(text).substr(colon + 1);
    std::size_t dash = ports.find('-');
    std::string_view first = ports.substr(0, dash);
    // Without a dash the one port is both ends, a range of one. With two dashes, as in "5-6-7",
    // the last part is "6-7", which is no port.
    std::string_view last = dash == std::string_view::npos ? first : ports.substr(dash + 1);
    if (!read_port(first, &range->first) || !read_port(last, &range->last))
        return refuse("expected HOST:PORT-PORT, ports 1 to 65535");
    // Must come before the size test: that sum is unsigned, so for 10-5 it would wrap to
    // 4294967292 and the range would be refused as too large instead of reversed.
    if (range->last < range->first) return refuse("the range's last port is below its first");
    // Both ends count: 1000-5095 is 4096 ports and passes, 1000-5096 is one too many.
    if (range->last - range->first + 1u > kMaxUdpPorts)
        return refuse("the range holds more than " + std::to_string(kMaxUdpPorts) + " ports");
    in_addr a{};
    // An address in dotted form needs no name lookup, and the ports have been checked by now, so a
    // mistyped range does not wait for one either.
    if (inet_pton(AF_INET, host.c_str(), &a) != 1) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_DGRAM;
        addrinfo* found = nullptr;
        if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found)
            return refuse("no IPv4 address for " + host);
        // Only the first address found is used. It is copied out before freeaddrinfo releases the
        // list it lives in.
        a = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
        freeaddrinfo(found);
    }
    // s_addr is already in network byte order, the order UdpRange::host keeps, so the bytes are
    // copied without a swap.
    std::memcpy(range->host.data(), &a.s_addr, 4);
    return {};
}

int usage_error(const std::string& message) { return cli::usage_error(kProgram, message); }

}  // namespace

extern const cli::Program kProgram{"zezur-find", kUsage, kHelp};

// Writes each option into *options as it is read, then checks the combinations once all are known,
// so their order on the command line does not matter. The struct is not reset first: main has
// already set its Ethernet fields. After a usage error it may be partly filled.
std::optional<int> parse_options(int argc, char** argv, Options* options) {
    static constexpr cli::Option kOptions[] = {
        {"bindery", 'b', cli::kNoValue}, {"wait", 'w', cli::kValue},
        {"json", 'j', cli::kNoValue},    {"update", 'U', cli::kValue},
        {"network", 'n', cli::kValue},   {"udp", 'u', cli::kValue},
        {"prune", 'p', cli::kNoValue},   {"watch", 'W', cli::kNoValue},
        {"interval", 'i', cli::kValue},
    };
    // Whether --interval was given: its value alone cannot tell, since a user may type the default
    // 10.
    bool interval = false;
    auto take = [&](int key, const char* value) -> nwclient::Status {
        const std::string given = value ? value : "";
        switch (key) {
        case 'b': options->bindery = true; break;
        case 'j': options->json = true; break;
        case 'p': options->prune = true; break;
        case 'W': options->watch = true; break;
        case 'U':
            // An empty name must not get through, because an empty options->update stands for "no
            // --update" in the checks below and in main.
            if (given.empty()) return nwclient::Status::usage("--update needs a file name");
            options->update = given;
            break;
        case 'w':
            if (!read_wait(value, &options->wait))
                return nwclient::Status::usage("--wait \"" + given +
                                          "\": expected seconds, more than 0 and at most 3600");
            break;
        case 'i':
            if (!read_wait(value, &options->interval))
                return nwclient::Status::usage("--interval \"" + given +
                                          "\": expected seconds, more than 0 and at most 3600");
            interval = true;
            break;
        case 'n': {
            std::array<uint8_t, 4> network;
            if (!read_network(given, &network))
                return nwclient::Status::usage("--network \"" + given +
                                          "\": expected a network number, 1 to 8 hex digits");
            options->network = network;
            break;
        }
        case 'u': {
            UdpRange range;
            if (nwclient::Status s = read_udp(given, &range); !s.ok()) return s;
            // Each --udp adds a range, so the 4096-port limit holds for one range and not for
            // their sum; the other options that take a value keep the last one given.
            options->udp.push_back(range);
            break;
        }
        }
        return nwclient::Status();
    };
    std::vector<std::string> operands;
    // A value here means the run is over, after --help, --version or a usage error, and is passed
    // on as the exit status.
    if (auto done = cli::read_options(kProgram, kOptions, argc, argv, take, &operands))
        return done;
    if (!operands.empty()) return usage_error("unexpected argument \"" + operands[0] + "\"");
    if (options->json && options->bindery)
        return usage_error("--json and --bindery are two outputs: choose one");
    if (!options->update.empty() && !options->bindery)
        return usage_error("--update merges bindery lines: give --bindery too");
    if (options->prune && options->update.empty())
        return usage_error("--prune removes lines of the file --update names: give it");
    // Together with the --update and --prune checks above, this keeps --watch from being combined
    // with either of those as well.
    if (options->watch && options->bindery)
        return usage_error("--watch prints what changes, as lines or --json: not --bindery");
    if (interval && !options->watch) return usage_error("--interval is --watch's");
    // A default interval gives way to a longer wait: --watch --wait 15 asks every 15 seconds
    // instead of 10. An interval the user typed is left alone, so --interval 5 --wait 15 is
    // refused by the next check, while equal values pass.
    if (!interval && options->interval < options->wait) options->interval = options->wait;
    if (options->watch && options->interval < options->wait)
        return usage_error("--interval is shorter than --wait: a question would begin "
                           "before the last one's answers are in");
    return std::nullopt;
}

}  // namespace zfind
