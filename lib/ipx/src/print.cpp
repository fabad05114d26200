// The tools' listings, piece by piece through fputs (ipx/print.h says why
// not printf).
#include "ipx/print.h"

#include <cstdio>
#include <cstring>

namespace {

// Spaces to width, in as few writes as the run below allows.
void print_spaces(int count) {
    static constexpr char kSpaces[] = "                                ";
    constexpr int kRun = sizeof kSpaces - 1;
    while (count > 0) {
        int n = count < kRun ? count : kRun;
        std::fputs(kSpaces + kRun - n, stdout);
        count -= n;
    }
}

}  // namespace

void print_text(const char* text) { std::fputs(text, stdout); }

void print_text(std::initializer_list<const char*> texts) {
    for (const char* text : texts) std::fputs(text, stdout);
}

void print_left(const char* text, int width) {
    std::fputs(text, stdout);
    std::size_t n = std::strlen(text);
    if (width > 0 && n < static_cast<std::size_t>(width)) print_spaces(width - static_cast<int>(n));
}

void print_unsigned(uint32_t value, int width) {
    char digits[11];   // 4294967295 and the terminating zero
    char* at = digits + sizeof digits;
    *--at = '\0';
    do {
        *--at = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    int n = static_cast<int>(digits + sizeof digits - 1 - at);
    if (width > n) print_spaces(width - n);
    std::fputs(at, stdout);
}

void print_hex_byte(uint8_t byte) {
    static constexpr char kDigits[] = "0123456789abcdef";
    const char text[3] = {kDigits[byte >> 4], kDigits[byte & 15], '\0'};
    std::fputs(text, stdout);
}
