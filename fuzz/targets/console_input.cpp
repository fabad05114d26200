// vspcon's line input, tokenizer and set/show parsing: the fuzz input is
// what the user types, and the box answers every request as a sound box
// does, so that each command runs to its end.
#include "console_state.h"
#include "program.h"

int vspcon_main(int argc, char** argv);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fake::Run run;
    uint8_t choice = 0;
    std::span<const uint8_t> typed = fake::options({data, size}, &run, &choice);
    run.responder = fake::Responder::canned;
    fake::begin(run, typed);
    console_fresh();
    // Choices 4 to 7 type the box name at the prompt, first line of stdin.
    const char* argv[] = {"vspcon", kBoxNames[choice & 3]};
    fake::run_main(vspcon_main, choice < 4 ? 2 : 1, argv);
    fake::end();
    return 0;
}
