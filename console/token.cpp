// The tokenizer of the command line. Each scan skips the characters of its
// delimiter set, takes the token up to the next one or the end of the line,
// and consumes that one delimiter. The parameter names (tokens 1, 3, ...)
// also end at "=", so that name=value, name= value and name value all give
// name and value, while the values may contain "=".
#include <cstring>

#include "console.h"

bool token_cut[TOKENS];

namespace {

constexpr const char* kBlanks = " \t";
constexpr const char* kNameEnd = " =\t";

bool is_delim(char c, const char* set) {
    return c != '\0' && std::strchr(set, c) != nullptr;
}

// One scan from *p. False when only delimiters are left.
bool scan(const char*& p, const char* set, char* slot, bool* cut) {
    while (is_delim(*p, set)) ++p;
    if (*p == '\0') return false;
    const char* start = p;
    while (*p != '\0' && !is_delim(*p, set)) ++p;
    std::size_t len = static_cast<std::size_t>(p - start);
    *cut = len > static_cast<std::size_t>(TOKEN_LEN);
    if (*cut) len = TOKEN_LEN;
    std::memcpy(slot, start, len);
    slot[len] = '\0';
    if (*p != '\0') ++p;
    return true;
}

}  // namespace

int tokenize(const char* line, char stringth[][TOKEN_SIZE]) {
    for (int k = 0; k < TOKENS; ++k) {
        stringth[k][0] = '\0';
        token_cut[k] = false;
    }
    const char* p = line;
    // The command word counts even when the line yields none.
    if (!scan(p, kBlanks, stringth[0], &token_cut[0])) return 1;
    for (int k = 1; k < TOKENS; ++k) {
        const char* set = (k % 2 == 1) ? kNameEnd : kBlanks;
        if (!scan(p, set, stringth[k], &token_cut[k])) return k;
    }
    return TOKENS;
}
