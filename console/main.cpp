// vspcon: the configuration console of a ZE-ZUR box.
#include <cstdio>
#include <cstring>

#include "console.h"
#include "ipx/access.h"

namespace {

bool is(const char* word, const char* lower, const char* upper) {
    return std::strcmp(word, lower) == 0 || std::strcmp(word, upper) == 0;
}

// One command line; false after quit.
bool dispatch(int counter, char stringth[][TOKEN_SIZE]) {
    const char* word = stringth[0];
    if (is(word, "help", "HELP") || std::strcmp(word, "?") == 0) {
        printUsage(counter, stringth[1]);
    } else if (is(word, "quit", "QUIT")) {
        return false;
    } else if (is(word, "reset", "RESET")) {
        std::fputs(reset_routine() == 0 ? "\nreset:complete\n" : "\nreset:incomplete\n", stdout);
    } else if (is(word, "show", "SHOW")) {
        if (counter == 2)
            show_main(counter, stringth);
        else if (counter == 1)
            printUsage(2, "SHOW");
    } else if (is(word, "set", "SET") && counter <= 3) {
        if (counter == 1)
            printUsage(2, "SET");
        else
            set_main(counter, stringth);
    } else {
        std::fputs("Invalid command format\n", stderr);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (program_start(Gate::console) != 0) return 1;
    con_init(argc > 1 ? argv[1] : nullptr);

    char prompt[16];
    std::snprintf(prompt, sizeof prompt, "%s>", BOX_KIND);
    char line[LINE_SIZE];
    char stringth[TOKENS][TOKEN_SIZE];
    for (;;) {
        int n = read_answer(prompt, line, sizeof line, true);
        // The end of the input ends the console as quit does.
        if (n == -1) break;
        // A line too long for the buffer is refused whole: a cut one could
        // send a value that was never typed.
        if (n == -2) {
            std::fputs("Invalid command format\n", stderr);
            continue;
        }
        if (line[0] == '\0') continue;
        if (!dispatch(tokenize(line, stringth), stringth)) break;
    }
    IPXClose();
    return 0;
}
