// The platform settings. Each is read as a whole: a value with anything
// left over after the part that parsed is refused rather than taken for
// what it begins with, so that a typing slip never passes for a choice.
#include "nwclient/settings.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>

#include "nwclient/text.h"

namespace nwclient {

namespace {

// Above this the marker would count faster than the monotonic clock can
// tell ticks apart; no DOS program asks for that.
constexpr double kMaxTickHz = 1e9;

// The value of a setting, or null when it is unset or empty.
const char* setting(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

// The value as the message shows it: control characters, which would act
// on the terminal rather than show, are written as \xHH, and so is a
// backslash, so that the text cannot be misread. Cold, as refuse: a run
// with its settings right never comes here, and the linker gathers cold
// code apart from that of a run.
[[gnu::cold]] std::string shown(const char* value) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char* p = value; *p; ++p) {
        auto c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F || c == '\\') {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

[[gnu::cold]] Status refuse(const char* name, const char* value, const std::string& what) {
    return Status::failure(std::string(name) + "=\"" + shown(value) + "\" " + what);
}

bool ipv4_literal(const std::string& text, in_addr* out) {
    return inet_pton(AF_INET, text.c_str(), out) == 1;
}

Status read_server(const char* value, Settings& s) {
    const char* name = "IPX_SERVER";
    const char* colon = std::strrchr(value, ':');
    if (!colon || colon == value || colon[1] == '\0')
        return refuse(name, value, "is not host:port");
    std::string host(value, colon);
    std::string_view digits(colon + 1);
    uint64_t port = 0;
    if (digits.size() > 5 || !parse_decimal(digits, 99999, &port))
        return refuse(name, value, "is not host:port");
    if (port == 0 || port > 65535)
        return refuse(name, value, "is not host:port (port 1 to 65535)");

    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<uint16_t>(port));
    if (!ipv4_literal(host, &server.sin_addr)) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_DGRAM;
        addrinfo* found = nullptr;
        int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
        if (rc != 0 || !found)
            return refuse(name, value,
                          std::string("names no IPv4 host: ") + gai_strerror(rc));
        server.sin_addr = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
        freeaddrinfo(found);
    }
    s.server = server;
    return {};
}

Status read_address(const char* value, Settings& s) {
    if (!ipv4_literal(value, &s.address))
        return refuse("IPX_ADDRESS", value, "is not an IPv4 address");
    return {};
}

Status read_network(const char* value, Settings& s) {
    if (std::strlen(value) != 8)
        return refuse("IPX_NETWORK", value, "is not a network number (8 hex digits)");
    for (int i = 0; i < 4; ++i) {
        int hi = hex_digit(value[2 * i]), lo = hex_digit(value[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return refuse("IPX_NETWORK", value,
                          "is not a network number (8 hex digits)");
        s.network[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return {};
}

Status read_tick_hz(const char* value, Settings& s) {
    // strtod would also take blanks, signs, hex and "inf": a rate is digits
    // with at most a point and an exponent.
    const char* what = "is not a tick rate (ticks a second)";
    if (!((*value >= '0' && *value <= '9') || *value == '.'))
        return refuse("IPX_TICK_HZ", value, what);
    for (const char* p = value; *p; ++p)
        if (std::strchr("0123456789.eE+-", *p) == nullptr)
            return refuse("IPX_TICK_HZ", value, what);
    char* end = nullptr;
    errno = 0;
    double hz = std::strtod(value, &end);
    if (*end != '\0' || errno == ERANGE || !std::isfinite(hz) || hz <= 0 || hz > kMaxTickHz)
        return refuse("IPX_TICK_HZ", value, what);
    s.tick_hz = hz;
    return {};
}

Status read_tick_start(const char* value, Settings& s) {
    const char* what = "is not a marker value (0 to 65535)";
    std::string_view digits(value);
    uint64_t n = 0;
    // An empty value has always been a start of 0.
    if (!digits.empty() && (digits.size() > 5 || !parse_decimal(digits, 65535, &n)))
        return refuse("IPX_TICK_START", value, what);
    s.tick_start = static_cast<uint16_t>(n);
    return {};
}

// A name the kernel could give an interface: shorter than IFNAMSIZ, no
// blank, slash or colon, and not a directory's dot names.
Status read_interface(const char* value, Settings& s) {
    std::string name(value);
    bool good = name.size() < IFNAMSIZ && name != "." && name != "..";
    for (char c : name)
        if (c <= ' ' || c == '/' || c == ':' || c == 0x7F) good = false;
    if (!good) return refuse("IPX_INTERFACE", value, "is not an interface name");
    if (s.server)
        return refuse("IPX_INTERFACE", value,
                      "is for Ethernet and IPX_SERVER for a tunnel server: set one of them");
    s.interface = std::move(name);
    return {};
}

Status read_frame(const char* value, Settings& s) {
    std::string_view v = value;
    if (v.size() == 4 && (v[0] | 0x20) == 'a' && (v[1] | 0x20) == 'u' && (v[2] | 0x20) == 't' &&
        (v[3] | 0x20) == 'o') {
        s.frame_auto = true;
        return {};
    }
    auto type = frame_type_named(value);
    if (!type)
        return refuse("IPX_FRAME", value,
                      "is not a frame type (ETHERNET_II, ETHERNET_802.3, ETHERNET_802.2, "
                      "ETHERNET_SNAP or auto)");
    s.frame = *type;
    s.frame_auto = false;
    return {};
}

}  // namespace

Status read_settings(Settings* settings) {
    Settings s;
    struct Reader {
        const char* name;
        Status (*read)(const char*, Settings&);
    };
    static constexpr Reader readers[] = {
        {"IPX_SERVER", read_server},       {"IPX_ADDRESS", read_address},
        {"IPX_NETWORK", read_network},     {"IPX_TICK_HZ", read_tick_hz},
        {"IPX_TICK_START", read_tick_start},
        // After IPX_SERVER, which it does not go with.
        {"IPX_INTERFACE", read_interface}, {"IPX_FRAME", read_frame},
    };
    // On Ethernet a program still holds its capability while it reads the
    // settings: the server's name, which Ethernet does not go with, is
    // never looked up then.
    if (const char* interface = setting("IPX_INTERFACE"); interface && setting("IPX_SERVER")) {
        s.server = sockaddr_in{};
        return read_interface(interface, s);
    }
    for (const Reader& r : readers) {
        const char* value = setting(r.name);
        if (!value) continue;
        if (Status status = r.read(value, s); !status.ok()) return status;
    }
    *settings = std::move(s);
    return {};
}

}  // namespace nwclient
