// The set command's table: every setting with the spellings and range its
// value must have, and the request that writes it.
#include "ipx/settings.h"

#include <cstring>

#include "ipx/access.h"
#include "ipx/ipx.h"
#include "nwclient/text.h"

namespace {

// The spellings and the names shown are the vocabulary's; show names a
// mode change by its flag alone.
constexpr const char* mode_change_name(uint8_t code) {
    return zezur::name_of(zezur::MODE_CHANGE_NAMES, code);
}

constexpr const char* kTooLong = "new mname too long ( < %d)\n";

// In the order of Setting. The frame type and the mode are what the box
// binds and logs in with as it starts: a new value waits for its reset.
const SettingRule kRules[] = {
    {Setting::machine_name, "machine_name", VSP_SET_MNAME, ValueForm::text, {}, nullptr, false,
     0, 0, false, kTooLong, false},
    {Setting::nw_search_mode, "nw_search_mode", VSP_SET_SEARCH, ValueForm::word,
     zezur::SEARCH_SPELLINGS, zezur::search_name, false, 0, 0, false, "No such search type\n",
     false},
    {Setting::nw_packet, "nw_packet", VSP_SET_PACKET, ValueForm::word, zezur::FRAME_SPELLINGS,
     zezur::frame_name, true, 0, 0, false, "No such packet type\n", true},
    {Setting::nw_timeout, "nw_timeout", VSP_SET_TIMEOUT, ValueForm::number, {}, nullptr, false,
     1, 255, false, "wrong number\n", false},
    {Setting::nw_mode, "nw_mode", VSP_SET_MODE, ValueForm::word, zezur::MODE_SPELLINGS,
     zezur::mode_name, false, 0, 0, false, "wrong symbol\n", true},
    {Setting::nw_mode_change, "nw_mode_change", VSP_SET_MODE_CHANGE, ValueForm::word,
     zezur::MODE_CHANGE_SPELLINGS, mode_change_name, false, 0, 0, false, "wrong symbol\n",
     false},
    {Setting::nw_job_wait, "nw_job_wait", VSP_SET_JOB_WAIT, ValueForm::number, {}, nullptr,
     false, 0, 255, false, "wrong number\n", false},
    {Setting::login_fserver, "login_fserver", VSP_SET_FSERVER, ValueForm::text, {}, nullptr,
     false, 0, 0, false, "new fserver too long ( < %d)\n", false},
    {Setting::polltime, "polltime", VSP_SET_POLLTIME, ValueForm::number, {}, nullptr, false, 1,
     65535, true, "wrong number\n", false},
    {Setting::portname, "portname", VSP_SET_PORTNAME, ValueForm::text, {}, nullptr, false, 0, 0,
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
        for (const zezur::Named& w : rule.accepted) {
            if (std::strcmp(w.name, value) == 0) {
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
    if (rule.shown == nullptr || code > 0xFF) return nullptr;
    return rule.shown(static_cast<uint8_t>(code));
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

namespace {

// Digits only, or none (0). A number past max is as wrong as a letter: taken
// modulo 2^16 or 2^32 it would pass a range check it fails; it reads as max.
uint64_t ascii_to_number(const char* str, uint64_t max) {
    if (*str == '\0') return 0;
    uint64_t value = 0;
    return nwclient::parse_decimal(str, max, &value) ? value : max;
}

}  // namespace

uint16_t AsciiToInt(const char* str) { return static_cast<uint16_t>(ascii_to_number(str, 0xFFFF)); }

uint32_t AsciiToLong(const char* str) {
    return static_cast<uint32_t>(ascii_to_number(str, 0xFFFFFFFF));
}
