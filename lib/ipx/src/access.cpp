// The access gate, the name rule and the bindery side of finding a box.
#include "ipx/access.h"

#include <cstdio>
#include <cstring>

#include "nwclient/nwbindery.h"
#include "nwclient/start.h"

namespace {

enum class Stream { out, err };

// What each program says and accepts at the gate.
struct GateRule {
    const char* no_driver;
    Stream no_driver_stream;
    bool checks_level;
    uint8_t accepted[2];      // the levels that pass
    const char* refusal;      // to standard error
};

constexpr GateRule kRules[] = {
    // Gate::console: only the supervisor may change a box.
    {"No IPX driver.\n", Stream::err, true, {0x33, 0x33}, "You should login as supervisor.\n"},
    // Gate::tool: qnstat, qnq and qnlist want any logged-in user.
    {"No IPX driver.\n", Stream::out, true, {0x11, 0x33}, "Only logged-in user can perform.\n"},
    // Gate::ping: qnping runs without the shell.
    {"No IPX Driver.\n", Stream::err, false, {0, 0}, nullptr},
};

static_assert(static_cast<int>(Gate::console) == 0 && static_cast<int>(Gate::tool) == 1 &&
              static_cast<int>(Gate::ping) == 2);

int refuse(const char* message, Stream stream) {
    std::fflush(stdout);
    std::fputs(message, stream == Stream::out ? stdout : stderr);
    std::fflush(stdout);
    return 1;
}

}  // namespace

void capitalize(char* dest, const char* src) {
    for (;; ++src, ++dest) {
        char c = *src;
        *dest = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 0x20) : c;
        if (c == '\0') return;
    }
}

int take_name(char* dest, const char* typed) {
    if (strnlen(typed, NAME_SIZE) >= static_cast<std::size_t>(NAME_SIZE)) {
        dest[0] = '\0';
        return -1;
    }
    capitalize(dest, typed);
    return 0;
}

int program_start(Gate gate) {
    if (nwclient::start_platform()) return 0;
    const GateRule& rule = kRules[static_cast<int>(gate)];
    return refuse(rule.no_driver, rule.no_driver_stream);
}

int access_gate(Gate gate) {
    const GateRule& rule = kRules[static_cast<int>(gate)];
    // The tools wait for their boxes only inside the driver's calls; the
    // console also waits at its prompt, where the interrupt still takes
    // what comes.
    if (gate != Gate::console) IPXCompleteWithinCalls();
    if (IPXInitialize() != 0) return refuse(rule.no_driver, rule.no_driver_stream);
    if (!rule.checks_level) return 0;

    // A call that fails (no shell, no login) counts as refused, whatever it
    // left in the level byte.
    uint8_t level = 0;
    uint32_t id;
    if (GetBinderyAccessLevel(&level, &id) != 0 ||
        (level != rule.accepted[0] && level != rule.accepted[1]))
        return refuse(rule.refusal, Stream::err);
    return 0;
}

int lookup_box(const char* name, IPXAddress* addr) {
    uint8_t value[128];
    uint8_t more, flags;
    int rc = ReadPropertyValue(name, OT_ZEZUR_BOX, "NET_ADDRESS", 1, value, &more, &flags);
    if (rc != 0) return rc;
    std::memcpy(addr, value, sizeof *addr);
    return 0;
}

int scan_box(uint32_t* id, char* name) {
    uint16_t type;
    uint8_t has_properties, flag, security;
    return ScanBinderyObject("*", OT_ZEZUR_BOX, id, name, &type, &has_properties, &flag,
                             &security);
}
