// Reading the answers. From a script or a pipe the console reads plain
// lines; at a terminal it offers line editing, a history of the commands
// and completion of the command words and of the parameters of set, show
// and help, through libedit.
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <editline/readline.h>

#include "console.h"
#include "ipx/line.h"

namespace {

const char* const kCommands[] = {"help", "quit", "reset", "set", "show", nullptr};
const char* const kHelpTopics[] = {"set", "show", nullptr};

// The show parameters: all, network and every entry of var_table that has
// something to show, in lower case as they are usually typed.
constexpr int kShowMax = VAR_COUNT + 3;
char show_words[kShowMax][NAME_SIZE];
const char* show_names[kShowMax];

void list_show_names() {
    int n = 0;
    show_names[n++] = "all";
    show_names[n++] = "network";
    for (const VarEntry& e : var_table) {
        if (e.func == nullptr) continue;
        char* w = show_words[n];
        std::size_t i = 0;
        for (; e.var[i] != '\0' && i + 1 < sizeof show_words[n]; ++i)
            w[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(e.var[i])));
        w[i] = '\0';
        show_names[n++] = w;
    }
    show_names[n] = nullptr;
}

bool completing_commands = false;
const char* const* candidates = nullptr;

// Offers the candidates that begin with text, in any case, written in the
// case of what was typed so far.
char* next_candidate(const char* text, int state) {
    static int index;
    if (state == 0) index = 0;
    std::size_t len = std::strlen(text);
    bool upper = len > 0 && std::isupper(static_cast<unsigned char>(text[0]));
    while (candidates != nullptr && candidates[index] != nullptr) {
        const char* c = candidates[index++];
        if (strncasecmp(c, text, len) != 0) continue;
        char* match = strdup(c);
        if (match != nullptr && upper)
            for (char* p = match; *p != '\0'; ++p)
                *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
        return match;
    }
    return nullptr;
}

bool word_is(const char* word, std::size_t len, const char* a) {
    return std::strlen(a) == len && strncasecmp(word, a, len) == 0;
}

// Picks the candidates by the words in front of the one being completed.
char** complete(const char* text, int start, int) {
    rl_attempted_completion_over = 1;   // never file names
    if (!completing_commands) return nullptr;
    const char* line = rl_line_buffer;
    const char* p = line;
    while (*p == ' ' || *p == '\t') ++p;
    const char* word = p;
    while (*p != '\0' && *p != ' ' && *p != '\t') ++p;
    std::size_t len = static_cast<std::size_t>(p - word);
    int first_end = static_cast<int>(p - line);

    if (start <= static_cast<int>(word - line)) {
        candidates = kCommands;
    } else {
        // Only the word right behind the command is a parameter.
        const char* q = p;
        while (*q == ' ' || *q == '\t') ++q;
        if (static_cast<int>(q - line) != start || start < first_end) return nullptr;
        if (word_is(word, len, "set"))
            candidates = set_names;
        else if (word_is(word, len, "show"))
            candidates = show_names;
        else if (word_is(word, len, "help") || word_is(word, len, "?"))
            candidates = kHelpTopics;
        else
            return nullptr;
    }
    return rl_completion_matches(text, next_candidate);
}

int read_edited(const char* prompt, char* buf, std::size_t size, bool command) {
    static bool ready = false;
    if (!ready) {
        list_show_names();
        rl_readline_name = "vspcon";
        rl_attempted_completion_function = complete;
        rl_basic_word_break_characters = " \t=";
        using_history();
        ready = true;
    }
    completing_commands = command;
    std::fflush(stdout);
    char* got = readline(prompt);
    if (got == nullptr) {
        // Leave the terminal on a fresh line.
        std::fputs("\n", stdout);
        return -1;
    }
    std::size_t len = std::strlen(got);
    std::size_t keep = len < size ? len : size - 1;
    std::memcpy(buf, got, keep);
    buf[keep] = '\0';
    if (command && len > 0) add_history(got);
    std::free(got);
    return len < size ? static_cast<int>(len) : -2;
}

}  // namespace

int read_answer(const char* prompt, char* buf, std::size_t size, bool command) {
    if (isatty(STDIN_FILENO)) return read_edited(prompt, buf, size, command);
    std::fputs(prompt, stdout);
    return read_line(buf, size);   // flushes the prompt first
}
