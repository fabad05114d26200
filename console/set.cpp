// The set command: one setting of the box per line. The value is checked
// before anything is sent; the box's result byte decides the outcome.
#include <cstdio>
#include <cstring>
#include <span>

#include "console.h"
#include "ipx/access.h"
#include "zezur/names.h"

namespace {

// What the setters print when the box stays silent.
constexpr const char* kNoReply = "no response from %s\n";

enum class Kind { mname, search, packet, timeout, polltime, job_wait, mode, mode_change,
                  fserver, portname };

struct SetVar {
    const char* name;
    Kind kind;
    uint16_t slot;   // the file-server entry of LOGIN_FSERVERn and FSERVERn
};

constexpr SetVar kVars[] = {
    {"MACHINE_NAME", Kind::mname, 0},
    {"MNAME", Kind::mname, 0},
    {"NW_SEARCH_MODE", Kind::search, 0},
    {"NW_PACKET", Kind::packet, 0},
    {"NW_TIMEOUT", Kind::timeout, 0},
    {"POLLTIME", Kind::polltime, 0},
    {"NW_JOB_WAIT", Kind::job_wait, 0},
    {"NW_MODE", Kind::mode, 0},
    {"NW_MODE_CHANGE", Kind::mode_change, 0},
    {"LOGIN_FSERVER0", Kind::fserver, 0}, {"LOGIN_FSERVER1", Kind::fserver, 1},
    {"LOGIN_FSERVER2", Kind::fserver, 2}, {"LOGIN_FSERVER3", Kind::fserver, 3},
    {"LOGIN_FSERVER4", Kind::fserver, 4}, {"LOGIN_FSERVER5", Kind::fserver, 5},
    {"LOGIN_FSERVER6", Kind::fserver, 6}, {"LOGIN_FSERVER7", Kind::fserver, 7},
    {"FSERVER0", Kind::fserver, 0}, {"FSERVER1", Kind::fserver, 1},
    {"FSERVER2", Kind::fserver, 2}, {"FSERVER3", Kind::fserver, 3},
    {"FSERVER4", Kind::fserver, 4}, {"FSERVER5", Kind::fserver, 5},
    {"FSERVER6", Kind::fserver, 6}, {"FSERVER7", Kind::fserver, 7},
    {"PORTNAME", Kind::portname, 0},
};

// The names that may stand without a value. Only the file servers are
// settable that way (an empty entry clears it); the string settings of
// older boxes are recognised here but no longer exist.
constexpr const char* kNoValue[] = {"LOGIN_FSERVER", "BOJSTRING", "EOJSTRING", "BOJKANJI",
                                    "EOJKANJI"};

// A word value: one of the spellings of a setting, case included (the frame
// types compared after upper-casing), and its code.
using zezur::Named;
constexpr const auto& kSearch = zezur::SEARCH_SPELLINGS;
constexpr const auto& kPacket = zezur::FRAME_SPELLINGS;
constexpr const auto& kMode = zezur::MODE_SPELLINGS;
constexpr const auto& kModeChange = zezur::MODE_CHANGE_SPELLINGS;

bool find_word(std::span<const Named> words, const char* value, uint16_t* code) {
    for (const Named& w : words) {
        if (std::strcmp(w.name, value) == 0) {
            *code = w.code;
            return true;
        }
    }
    return false;
}

const SetVar* find_var(const char* command) {
    for (const SetVar& v : kVars)
        if (std::strcmp(v.name, command) == 0) return &v;
    return nullptr;
}

bool may_omit_value(const char* command) {
    for (const char* prefix : kNoValue)
        if (std::strncmp(command, prefix, std::strlen(prefix)) == 0) return true;
    return false;
}

// Both name requests: the name through capitalize, zero-filled to 48 bytes.
int16_t name_request(uint8_t code, const char* text) {
    std::memset(sbuffer, 0, 51);
    ipx_request(sbuffer, code);
    capitalize(reinterpret_cast<char*>(sbuffer + 3), text);
    return box_exchange(51, kNoReply, 1);
}

// The 16-bit requests: the value high byte first; 5 bytes.
void word_request(uint8_t code, uint16_t value) {
    ipx_request(sbuffer, code);
    put_be16(sbuffer + 3, value);
}

int16_t word_exchange(uint8_t code, uint16_t value) {
    word_request(code, value);
    return box_exchange(5, kNoReply, -1);
}

bool fits_name(const char* text) {
    return std::strlen(text) < static_cast<std::size_t>(NAME_SIZE);
}

}  // namespace

const char* const set_names[] = {
    "machine_name", "mname", "nw_search_mode", "nw_packet", "nw_timeout", "polltime",
    "nw_job_wait", "nw_mode", "nw_mode_change", "login_fserver0", "login_fserver1",
    "login_fserver2", "login_fserver3", "login_fserver4", "login_fserver5", "login_fserver6",
    "login_fserver7", "fserver0", "fserver1", "fserver2", "fserver3", "fserver4", "fserver5",
    "fserver6", "fserver7", "portname", nullptr,
};

namespace {

// Digits only, or none (0). A number past max is as wrong as a letter: taken
// modulo 2^16 or 2^32 it would pass a range check it fails; it reads as max.
uint64_t ascii_to_number(const char* str, uint64_t max) {
    if (*str == '\0') return 0;
    uint64_t value = 0;
    return zezur::parse_decimal(str, max, &value) ? value : max;
}

}  // namespace

uint16_t AsciiToInt(const char* str) { return static_cast<uint16_t>(ascii_to_number(str, 0xFFFF)); }

uint32_t AsciiToLong(const char* str) {
    return static_cast<uint32_t>(ascii_to_number(str, 0xFFFFFFFF));
}

int16_t mname_routine(const char* newmname) {
    return name_request(VSP_SET_MNAME, newmname);
}

int16_t pname_routine(const char* portname) {
    return name_request(VSP_SET_PORTNAME, portname);
}

int16_t fserver_routine(uint16_t server_no, const char* fname) {
    std::memset(sbuffer, 0, 53);
    ipx_request(sbuffer, VSP_SET_FSERVER);
    put_be16(sbuffer + 3, server_no);
    capitalize(reinterpret_cast<char*>(sbuffer + 5), fname);
    return box_exchange(53, kNoReply, 1);
}

// These three have always gone through ipx_send_receive, whose no-reply
// line has a capital N.
int16_t e_search_routine(uint16_t search) {
    word_request(VSP_SET_SEARCH, search);
    return ipx_send_receive(5);
}
int16_t vspmode_routine(uint16_t vspmode) {
    word_request(VSP_SET_MODE, vspmode);
    return ipx_send_receive(5);
}
int16_t pmode_change_routine(uint16_t pmode_change) {
    word_request(VSP_SET_MODE_CHANGE, pmode_change);
    return ipx_send_receive(5);
}

int16_t etype_routine(uint16_t etype) { return word_exchange(VSP_SET_PACKET, etype); }
int16_t timeout_routine(uint16_t timeout) { return word_exchange(VSP_SET_TIMEOUT, timeout); }
int16_t polltime_routine(uint16_t polltime) { return word_exchange(VSP_SET_POLLTIME, polltime); }
int16_t nw_job_wait_routine(uint16_t waittime) {
    return word_exchange(VSP_SET_JOB_WAIT, waittime);
}

int16_t set_main(int argc, char argv[][TOKEN_SIZE]) {
    char command[LINE_SIZE];
    capitalize(command, argv[1]);

    if (argc == 2 && !may_omit_value(command)) {
        std::fputs("Invalid set format\n", stderr);
        return -1;
    }
    const SetVar* var = find_var(command);
    if (var == nullptr) {
        std::fputs("No such set variable\n", stderr);
        return -1;
    }
    // Empty in the two-token form.
    const char* value = argv[2];
    // A value cut to its slot is not the number that was typed.
    const bool cut = token_cut[2];

    int16_t iret = -1;
    uint16_t code = 0;
    switch (var->kind) {
    case Kind::mname:
    case Kind::portname:
        if (!fits_name(value)) {
            std::fprintf(stderr, "new mname too long ( < %d)\n", NAME_SIZE);
            return -1;
        }
        iret = var->kind == Kind::mname ? mname_routine(value) : pname_routine(value);
        break;
    case Kind::fserver:
        if (!fits_name(value)) {
            std::fprintf(stderr, "new fserver too long ( < %d)\n", NAME_SIZE);
            return -1;
        }
        iret = fserver_routine(var->slot, value);
        break;
    case Kind::search:
        if (!find_word(kSearch, value, &code)) {
            std::fputs("No such search type\n", stderr);
            return -1;
        }
        iret = e_search_routine(code);
        break;
    case Kind::packet: {
        char upper[TOKEN_SIZE];
        capitalize(upper, value);
        if (!find_word(kPacket, upper, &code)) {
            std::fputs("No such packet type\n", stderr);
            return -1;
        }
        iret = etype_routine(code);
        break;
    }
    case Kind::mode:
    case Kind::mode_change: {
        bool mode = var->kind == Kind::mode;
        std::span<const Named> words = mode ? std::span<const Named>(kMode) : kModeChange;
        if (!find_word(words, value, &code)) {
            std::fputs("wrong symbol\n", stderr);
            return -1;
        }
        iret = mode ? vspmode_routine(code) : pmode_change_routine(code);
        break;
    }
    case Kind::timeout:
    case Kind::job_wait: {
        uint16_t tout = AsciiToInt(value);
        uint16_t low = var->kind == Kind::timeout ? 1 : 0;
        if (cut || tout == 0xFFFF || tout > 255 || tout < low) {
            std::fputs("wrong number\n", stderr);
            return -1;
        }
        iret = var->kind == Kind::timeout ? timeout_routine(tout) : nw_job_wait_routine(tout);
        break;
    }
    case Kind::polltime: {
        uint32_t ltout = AsciiToLong(value);
        if (cut || ltout == 0xFFFFFFFF || ltout == 0 || ltout > 65535) {
            std::fputs("wrong number\n", stderr);
            return -1;
        }
        iret = polltime_routine(static_cast<uint16_t>(ltout));
        break;
    }
    }

    std::printf(iret == 0 ? "set %s=%s:complete\n" : "set %s=%s:incomplete\n", argv[1], argv[2]);
    return iret;
}
