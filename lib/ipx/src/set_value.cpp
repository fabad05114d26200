// Whether a value is one the set command would send, and the request
// that sends it.
#include "ipx/set_value.h"

#include <cstring>

#include "ipx/access.h"
#include "ipx/ipx.h"
#include "nwclient/text.h"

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
