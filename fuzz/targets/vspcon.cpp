// vspcon against a box whose replies are the fuzz input: the status query
// of start-up, then whatever the stdin part commands (show, set, reset),
// each exchange answered from the script.
#include "console_state.h"
#include "program.h"

int vspcon_main(int argc, char** argv);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    ProgramInput in = split_input(data, size, true);
    fake::begin(in.run, in.stdin_bytes);
    console_fresh();
    // Choices 4 to 7 ask for the box name at the prompt.
    const char* argv[] = {"vspcon", kBoxNames[in.choice & 3]};
    fake::run_main(vspcon_main, in.choice < 4 ? 2 : 1, argv);
    fake::end();
    return 0;
}
