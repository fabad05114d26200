// The tools' listings on standard output, a piece at a time.
//
// Every piece goes out through fputs, which lies among the stream calls a
// tool makes anyway. The printf family is not called on a listing's way:
// its conversions lie in pages of the C library that nothing else a tool
// calls touches, and the kernel maps a library's pages 64 KiB at a time
// around each first touch, so the first printf alone cost qnstat some
// 150 KiB of its peak memory (a tenth). The pieces write what "%s",
// "%-Ns", "%Nu" and "%02x" would; a width below 1 pads nothing.
#pragma once

#include <cstdint>
#include <initializer_list>

void print_text(const char* text);
// The texts one after the other.
void print_text(std::initializer_list<const char*> texts);

// text, then spaces up to width characters; a longer text in full.
void print_left(const char* text, int width);

// value in decimal, right-aligned in width characters.
void print_unsigned(uint32_t value, int width = 0);

// byte as two lower-case hex digits.
void print_hex_byte(uint8_t byte);
