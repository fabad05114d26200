// The box's settings as the set command knows them: the names it takes,
// the values it accepts for each, the request that writes one, and how
// show spells a coded value. The console's set and show and zezur-config
// read them from this one table, so that a file accepts exactly what the
// console accepts.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>

#include "zezur/names.h"
#include "zezur/protocol.h"

namespace zezur {

// The settings a set request writes, one per request kind.
enum class Setting : uint8_t {
    machine_name,
    nw_search_mode,
    nw_packet,
    nw_timeout,
    nw_mode,
    nw_mode_change,
    nw_job_wait,
    login_fserver,   // eight of them, by slot
    polltime,
    portname,
};

enum class ValueForm : uint8_t {
    text,     // at most 47 characters, sent upper-cased
    word,     // one of a few spellings, each with its code
    number,   // decimal digits within a range
};

struct SettingRule {
    Setting setting;
    const char* label;                 // the name show prints, lower case
    uint8_t code;                      // the set request's function code
    ValueForm form;
    std::span<const Named> accepted;   // word: what set takes, case included
    const char* (*shown)(uint8_t code);  // word: how show spells a code, or null
    bool upper_first;                  // word: compared after upper-casing
    uint32_t low, high;                // number: the range
    bool wide;                         // number: read as 32 bits (AsciiToLong)
    const char* refusal;               // the console's message for a bad value
                                       // (a format; %d is the name field's size)
    bool needs_reset;                  // the box applies it at its next reset
};

// A name the set command takes, upper case, and the setting it writes;
// slot is the file-server entry of LOGIN_FSERVERn and FSERVERn.
struct SetName {
    const char* name;
    Setting setting;
    uint16_t slot;
};

// The tables themselves: read them through the calls below.
namespace table {

// The spellings and the names shown are the vocabulary's; show names a
// mode change by its flag alone.
constexpr const char* mode_change_name(uint8_t code) {
    return name_of(MODE_CHANGE_NAMES, code);
}

inline constexpr const char* kTooLong = "new mname too long ( < %d)\n";

// In the order of Setting. The frame type and the mode are what the box
// binds and logs in with as it starts: a new value waits for its reset.
inline constexpr SettingRule kRules[] = {
    {Setting::machine_name, "machine_name", VSP_SET_MNAME, ValueForm::text, {}, nullptr, false,
     0, 0, false, kTooLong, false},
    {Setting::nw_search_mode, "nw_search_mode", VSP_SET_SEARCH, ValueForm::word,
     SEARCH_SPELLINGS, search_name, false, 0, 0, false, "No such search type\n", false},
    {Setting::nw_packet, "nw_packet", VSP_SET_PACKET, ValueForm::word, FRAME_SPELLINGS,
     frame_name, true, 0, 0, false, "No such packet type\n", true},
    {Setting::nw_timeout, "nw_timeout", VSP_SET_TIMEOUT, ValueForm::number, {}, nullptr, false,
     1, 255, false, "wrong number\n", false},
    {Setting::nw_mode, "nw_mode", VSP_SET_MODE, ValueForm::word, MODE_SPELLINGS,
     mode_name, false, 0, 0, false, "wrong symbol\n", true},
    {Setting::nw_mode_change, "nw_mode_change", VSP_SET_MODE_CHANGE, ValueForm::word,
     MODE_CHANGE_SPELLINGS, mode_change_name, false, 0, 0, false, "wrong symbol\n",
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

inline constexpr SetName kNames[] = {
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
inline constexpr const char* kNoValue[] = {"LOGIN_FSERVER", "BOJSTRING", "EOJSTRING",
                                           "BOJKANJI", "EOJKANJI"};

}  // namespace table

// The rule of a setting.
inline const SettingRule& setting_rule(Setting setting) {
    return table::kRules[static_cast<int>(setting)];
}

// The entry of an upper-cased name; null when set takes no such name.
inline const SetName* find_set_name(const char* upper) {
    for (const SetName& n : table::kNames)
        if (std::strcmp(n.name, upper) == 0) return &n;
    return nullptr;
}

// Whether an upper-cased name may stand without a value (set's two-token
// form): the file servers, and the string settings of older boxes.
inline bool may_omit_value(const char* upper) {
    for (const char* prefix : table::kNoValue)
        if (std::strncmp(upper, prefix, std::strlen(prefix)) == 0) return true;
    return false;
}

// How show spells a word setting's code; null for a code it has no word for.
inline const char* shown_word(const SettingRule& rule, uint16_t code) {
    if (rule.shown == nullptr || code > 0xFF) return nullptr;
    return rule.shown(static_cast<uint8_t>(code));
}

}  // namespace zezur
