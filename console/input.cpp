// Reading the answers. From a script or a pipe the console reads plain
// lines; at a terminal it offers line editing, a history of the commands,
// and completion of the box names at the name prompt and of the command
// words, the parameters of set, show and help and the word values of set
// at the command prompt, through libedit.
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <editline/readline.h>

#include "console.h"
#include "ipx/access.h"
#include "ipx/line.h"
#include "zezur/names.h"

namespace {

const char* const kCommands[] = {"help", "quit", "reset", "set", "show", nullptr};
const char* const kHelpTopics[] = {"set", "show", nullptr};

// The values of the settings that take words; each may be typed in lower
// or in upper case.
struct Values {
    const char* name;
    const char* const* words;
};
using zezur::FRAME_NAMES;
using zezur::MODE_CHANGE_NAMES;
using zezur::MODE_NAMES;
using zezur::SEARCH_NAMES;
const char* const kSearch[] = {SEARCH_NAMES[0].name, SEARCH_NAMES[1].name, nullptr};
const char* const kPacket[] = {FRAME_NAMES[0].name, FRAME_NAMES[1].name, FRAME_NAMES[2].name,
                               nullptr};
const char* const kMode[] = {MODE_NAMES[0].name, MODE_NAMES[1].name, nullptr};
const char* const kModeChange[] = {MODE_CHANGE_NAMES[0].name, MODE_CHANGE_NAMES[1].name, nullptr};
const Values kValues[] = {
    {"nw_search_mode", kSearch},
    {"nw_packet", kPacket},
    {"nw_mode", kMode},
    {"nw_mode_change", kModeChange},
};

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

// The boxes of the bindery, for the name prompt; scanned once, when first
// asked for.
std::vector<std::string> box_names;
std::vector<const char*> box_list;

const char* const* list_boxes() {
    if (box_list.empty()) {
        uint32_t id = 0xFFFFFFFF;
        char found[NAME_SIZE];
        while (scan_box(&id, found) == 0) box_names.emplace_back(found, strnlen(found, NAME_SIZE));
        for (const std::string& n : box_names) box_list.push_back(n.c_str());
        box_list.push_back(nullptr);
    }
    return box_list.data();
}

bool completing_commands = false;
const char* const* candidates = nullptr;

// Offers the candidates that begin with text, in any case, written in the
// case of what was typed so far.
char* next_candidate(const char* text, int state) {
    static int index;
    if (state == 0) index = 0;
    std::size_t len = std::strlen(text);
    unsigned char first = static_cast<unsigned char>(text[0]);
    while (candidates != nullptr && candidates[index] != nullptr) {
        const char* c = candidates[index++];
        if (strncasecmp(c, text, len) != 0) continue;
        char* match = strdup(c);
        if (match != nullptr && len > 0 && std::isalpha(first)) {
            bool upper = std::isupper(first);
            for (char* p = match; *p != '\0'; ++p) {
                unsigned char u = static_cast<unsigned char>(*p);
                *p = static_cast<char>(upper ? std::toupper(u) : std::tolower(u));
            }
        }
        return match;
    }
    return nullptr;
}

bool is_word(const char* word, std::size_t len, const char* a) {
    return std::strlen(a) == len && strncasecmp(word, a, len) == 0;
}

// A command word is typed all in lower or all in upper case.
bool is_command(const char* word, std::size_t len, const char* lower) {
    if (std::strlen(lower) != len) return false;
    bool low = true, up = true;
    for (std::size_t i = 0; i < len; ++i) {
        low = low && word[i] == lower[i];
        up = up && word[i] == std::toupper(static_cast<unsigned char>(lower[i]));
    }
    return low || up;
}

// Picks the candidates by the words in front of the one being completed:
// the command word, the parameter of set, show and help, the value of a
// set parameter that takes words.
char** complete(const char* text, int start, int) {
    rl_attempted_completion_over = 1;   // never file names
    rl_completion_append_character = ' ';
    if (!completing_commands) {
        // A name is the whole answer: a blank behind it would be part of it.
        rl_completion_append_character = '\0';
        if (start != 0) return nullptr;
        candidates = list_boxes();
        return rl_completion_matches(text, next_candidate);
    }
    const char* words[3];
    std::size_t lens[3];
    int n = 0;
    const char* p = rl_line_buffer;
    const char* stop = rl_line_buffer + start;
    while (p < stop) {
        if (*p == ' ' || *p == '\t' || *p == '=') {
            ++p;
            continue;
        }
        const char* w = p;
        while (p < stop && *p != ' ' && *p != '\t' && *p != '=') ++p;
        if (n == 3) return nullptr;
        words[n] = w;
        lens[n++] = static_cast<std::size_t>(p - w);
    }

    candidates = nullptr;
    if (n == 0) {
        candidates = kCommands;
    } else if (n == 1 && is_command(words[0], lens[0], "set")) {
        candidates = set_names;
        rl_completion_append_character = '=';
    } else if (n == 1 && is_command(words[0], lens[0], "show")) {
        candidates = show_names;
    } else if (n == 1 && (is_command(words[0], lens[0], "help") ||
                          is_command(words[0], lens[0], "?"))) {
        candidates = kHelpTopics;
    } else if (n == 2 && is_command(words[0], lens[0], "set")) {
        for (const Values& v : kValues)
            if (is_word(words[1], lens[1], v.name)) candidates = v.words;
    }
    if (candidates == nullptr) return nullptr;
    return rl_completion_matches(text, next_candidate);
}

// Ctrl-C at the prompt ends the console as the signal does, but on a line
// of its own: the shell's prompt must not follow "ZE-ZUR>". Readline puts
// the terminal back and then hands the signal on to this handler.
void end_line_and_stop(int signal) {
    ssize_t ignored = write(STDOUT_FILENO, "\n", 1);
    (void)ignored;
    std::signal(signal, SIG_DFL);
    std::raise(signal);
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
    struct sigaction interrupted {}, previous {};
    interrupted.sa_handler = end_line_and_stop;
    sigemptyset(&interrupted.sa_mask);
    sigaction(SIGINT, &interrupted, &previous);
    char* got = readline(prompt);
    sigaction(SIGINT, &previous, nullptr);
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
