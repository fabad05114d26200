// The set command's values and requests, by the box's settings table
// (zezur/settings_table.h): whether a value is one set would send, and the
// request that sends it. The console's set command and zezur-config check
// and write by these, so that a file accepts exactly what the console
// accepts.
#pragma once

#include <cstdint>

#include "zezur/settings_table.h"

// The table under the names the programs use.
using zezur::Setting;
using zezur::ValueForm;
using zezur::SettingRule;
using zezur::SetName;
using zezur::setting_rule;
using zezur::find_set_name;
using zezur::may_omit_value;
using zezur::shown_word;

// Checks value as set does. cut: the value is not whole (a token cut to its
// slot), which no number may be. True when set would send it; *code is then
// the value's code or number (text values: 0).
bool check_set_value(const SettingRule& rule, const char* value, bool cut, uint16_t* code);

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
