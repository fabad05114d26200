// The set command's table: every setting with the spellings and range its
// value must have, and the request that writes it.
#include "ipx/settings.h"

#include <cstring>

#include "ipx/access.h"
#include "ipx/ipx.h"

namespace {

constexpr SetWord kSearch[] = {{"AUTO", 4}, {"auto", 4}, {"FIXED", 0}, {"fixed", 0}};
constexpr SetWord kSearchShown[] = {{"auto", 4}, {"fixed", 0}};
// Compared after upper-casing.
constexpr SetWord kPacket[] = {{"802_3", 1}, {"IEEE802_3", 1}, {"ETHER_II", 2},
                               {"ETHERNET_II", 2}, {"802_2", 3}, {"IEEE802_2", 3}};
constexpr SetWord kPacketShown[] = {{"IEEE802_3", 1}, {"ETHERNET_II", 2}, {"IEEE802_2", 3}};
constexpr SetWord kMode[] = {{"R", 1}, {"RPRINTER", 1}, {"rprinter", 1},
                             {"P", 2}, {"PSERVER", 2}, {"pserver", 2}};
constexpr SetWord kModeShown[] = {{"RPRINTER", 1}, {"PSERVER", 2}};
constexpr SetWord kModeChange[] = {{"YES", 4}, {"yes", 4}, {"NO", 0}, {"no", 0}};
constexpr SetWord kModeChangeShown[] = {{"YES", 4}, {"NO", 0}};

constexpr const char* kTooLong = "new mname too long ( < %d)\n";

// In the order of Setting. The frame type and the mode are what the box
// binds and logs in with as it starts: a new value waits for its reset.
const SettingRule kRules[] = {
    {Setting::machine_name, "machine_name", VSP_SET_MNAME, ValueForm::text, {}, {}, false, 0, 0,
     false, kTooLong, false},
    {Setting::nw_search_mode, "nw_search_mode", VSP_SET_SEARCH, ValueForm::word, kSearch,
     kSearchShown, false, 0, 0, false, "No such search type\n", false},
    {Setting::nw_packet, "nw_packet", VSP_SET_PACKET, ValueForm::word, kPacket, kPacketShown,
     true, 0, 0, false, "No such packet type\n", true},
    {Setting::nw_timeout, "nw_timeout", VSP_SET_TIMEOUT, ValueForm::number, {}, {}, false, 1,
     255, false, "wrong number\n", false},
    {Setting::nw_mode, "nw_mode", VSP_SET_MODE, ValueForm::word, kMode, kModeShown, false, 0, 0,
     false, "wrong symbol\n", true},
    {Setting::nw_mode_change, "nw_mode_change", VSP_SET_MODE_CHANGE, ValueForm::word,
     kModeChange, kModeChangeShown, false, 0, 0, false, "wrong symbol\n", false},
    {Setting::nw_job_wait, "nw_job_wait", VSP_SET_JOB_WAIT, ValueForm::number, {}, {}, false, 0,
     255, false, "wrong number\n", false},
    {Setting::login_fserver, "login_fserver", VSP_SET_FSERVER, ValueForm::text, {}, {}, false, 0,
     0, false, "new fserver too long ( < %d)\n", false},
    {Setting::polltime, "polltime", VSP_SET_POLLTIME, ValueForm::number, {}, {}, false, 1, 65535,
     true, "wrong number\n", false},
    {Setting::portname, "portname", VSP_SET_PORTNAME, ValueForm::text, {}, {}, false, 0, 0,
     false, kTooLong, false},
};

constexpr SetName kNames[] = {
    {"MACHINE_NAME", Setting::machine_name, 0},
    {"MNAME", Setting::machine_name, 0},
    {"NW_SEARCH_MODE", Setting::nw_search_mode, 0},
    {"NW_PACKET", Setting::nw_packet, 0},
    {"NW_TIMEOUT", Setting::nw_timeout, 0},
    {"POLLTIME", Setting::polltime, 0},
    {"NW_JOB_WAIT", Setting::nw_job_wait, 0},
    {"NW_MODE", Setting::nw_mode, 0},
    {"NW_MODE_CHANGE", Setting::nw_mode_change, 0},
    {"LOGIN_FSERVER0", Setting::login_fserver, 0}, {"LOGIN_FSERVER1", Setting::login_fserver, 1},
    {"LOGIN_FSERVER2", Setting::login_fserver, 2}, {"LOGIN_FSERVER3", Setting::login_fserver, 3},
    {"LOGIN_FSERVER4", Setting::login_fserver, 4}, {"LOGIN_FSERVER5", Setting::login_fserver, 5},
    {"LOGIN_FSERVER6", Setting::login_fserver, 6}, {"LOGIN_FSERVER7", Setting::login_fserver, 7},
    {"FSERVER0", Setting::login_fserver, 0}, {"FSERVER1", Setting::login_fserver, 1},
    {"FSERVER2", Setting::login_fserver, 2}, {"FSERVER3", Setting::login_fserver, 3},
    {"FSERVER4", Setting::login_fserver, 4}, {"FSERVER5", Setting::login_fserver, 5},
    {"FSERVER6", Setting::login_fserver, 6}, {"FSERVER7", Setting::login_fserver, 7},
    {"PORTNAME", Setting::portname, 0},
};

// The names that may stand without a value. Only the file servers are
// settable that way (an empty entry clears it); the string settings of
// older boxes are recognised here but no longer exist.
constexpr const char* kNoValue[] = {"LOGIN_FSERVER", "BOJSTRING", "EOJSTRING", "BOJKANJI",
                                    "EOJKANJI"};

}  // namespace

const SettingRule& setting_rule(Setting setting) {
    return kRules[static_cast<int>(setting)];
}

std::span<const SetName> set_names_table() { return kNames; }

const SetName* find_set_name(const char* upper) {
    for (const SetName& n : kNames)
        if (std::strcmp(n.name, upper) == 0) return &n;
    return nullptr;
}

bool may_omit_value(const char* upper) {
    for (const char* prefix : kNoValue)
        if (std::strncmp(upper, prefix, std::strlen(prefix)) == 0) return true;
    return false;
}

bool check_set_value(const SettingRule& rule, const char* value, bool cut, uint16_t* code) {
    *code = 0;
    switch (rule.form) {
    case ValueForm::text:
        return std::strlen(value) < static_cast<std::size_t>(NAME_SIZE);
    case ValueForm::word: {
        // Longer than any spelling: no word, and no upper-cased copy to make.
        if (strnlen(value, NAME_SIZE) >= static_cast<std::size_t>(NAME_SIZE)) return false;
        char upper[NAME_SIZE];
        if (rule.upper_first) {
            capitalize(upper, value);
            value = upper;
        }
        for (const SetWord& w : rule.accepted) {
            if (std::strcmp(w.text, value) == 0) {
                *code = w.code;
                return true;
            }
        }
        return false;
    }
    case ValueForm::number: {
        // A value cut to its slot is not the number that was typed.
        if (cut) return false;
        uint32_t n = rule.wide ? AsciiToLong(value) : AsciiToInt(value);
        uint32_t error = rule.wide ? 0xFFFFFFFF : 0xFFFF;
        if (n == error || n < rule.low || n > rule.high) return false;
        *code = static_cast<uint16_t>(n);
        return true;
    }
    }
    return false;
}

const char* shown_word(const SettingRule& rule, uint16_t code) {
    for (const SetWord& w : rule.shown)
        if (w.code == code) return w.text;
    return nullptr;
}

uint16_t build_set_request(uint8_t* buf, const SettingRule& rule, uint16_t slot, uint16_t code,
                           const char* text) {
    if (rule.form != ValueForm::text) {
        ipx_request(buf, rule.code);
        put_be16(buf + 3, code);
        return 5;
    }
    // The name requests: the whole request zero first, so that the name's
    // field is zero-filled behind its terminator.
    bool fserver = rule.setting == Setting::login_fserver;
    uint16_t length = fserver ? 53 : 51;
    std::memset(buf, 0, length);
    ipx_request(buf, rule.code);
    char* field = reinterpret_cast<char*>(buf + 3);
    if (fserver) {
        put_be16(buf + 3, slot);
        field += 2;
    }
    capitalize(field, text);
    return length;
}

// Digits only. A number that does not fit 16 bits is as wrong as a letter:
// taken modulo 65536 it would pass a range check it fails.
uint16_t AsciiToInt(const char* str) {
    uint32_t value = 0;
    for (; *str != '\0'; ++str) {
        if (*str < '0' || *str > '9') return 0xFFFF;
        value = value * 10 + static_cast<uint32_t>(*str - '0');
        if (value > 0xFFFF) return 0xFFFF;
    }
    return static_cast<uint16_t>(value);
}

uint32_t AsciiToLong(const char* str) {
    uint64_t value = 0;
    for (; *str != '\0'; ++str) {
        if (*str < '0' || *str > '9') return 0xFFFFFFFF;
        value = value * 10 + static_cast<uint64_t>(*str - '0');
        if (value > 0xFFFFFFFF) return 0xFFFFFFFF;
    }
    return static_cast<uint32_t>(value);
}
