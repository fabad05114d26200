// The box's settings as the set command knows them: the names it takes,
// the values it accepts for each, and the request that writes one. The
// console's set command and zezur-config check values by this one table,
// so that a file accepts exactly what the console accepts.
#pragma once

#include <cstdint>
#include <span>

#include "zezur/names.h"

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
    std::span<const zezur::Named> accepted;  // word: what set takes, case included
    const char* (*shown)(uint8_t code);      // word: how show spells a code, or null
    bool upper_first;                  // word: compared after upper-casing
    uint32_t low, high;                // number: the range
    bool wide;                         // number: read as 32 bits (AsciiToLong)
    const char* refusal;               // the console's message for a bad value
                                       // (a format; %d is the name field's size)
    bool needs_reset;                  // the box applies it at its next reset
};

const SettingRule& setting_rule(Setting setting);

// A name the set command takes, upper case, and the setting it writes;
// slot is the file-server entry of LOGIN_FSERVERn and FSERVERn.
struct SetName {
    const char* name;
    Setting setting;
    uint16_t slot;
};
// The entry of an upper-cased name; null when set takes no such name.
const SetName* find_set_name(const char* upper);
// Whether an upper-cased name may stand without a value (set's two-token
// form): the file servers, and the string settings of older boxes.
bool may_omit_value(const char* upper);

// Checks value as set does. cut: the value is not whole (a token cut to its
// slot), which no number may be. True when set would send it; *code is then
// the value's code or number (text values: 0).
bool check_set_value(const SettingRule& rule, const char* value, bool cut, uint16_t* code);

// How show spells a word setting's code; null for a code it has no word for.
const char* shown_word(const SettingRule& rule, uint16_t code);

// The room a set request takes, and the request itself built into buf:
// magic, code, and the value high byte first, or the slot and the text
// upper-cased in a zero-filled name field. The request's length.
inline constexpr int SET_REQUEST_MAX = 53;
uint16_t build_set_request(uint8_t* buf, const SettingRule& rule, uint16_t slot, uint16_t code,
                           const char* text);

// Decimal digits only, else the error value (0xFFFF, or all 32 bits set);
// a number beyond the width is as wrong as a letter. "" is 0.
uint16_t AsciiToInt(const char* str);
uint32_t AsciiToLong(const char* str);
