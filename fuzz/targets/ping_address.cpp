// qnping's address text and its two prompts: the fuzz input is the address
// argument (even choices) or the answers typed at the prompts (odd ones),
// and a sound box answers the probe.
#include <cstring>
#include <string>

#include "program.h"
#include "qnping.h"

int qnping_main(int argc, char** argv);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fake::Run run;
    uint8_t choice = 0;
    std::span<const uint8_t> text = fake::options({data, size}, &run, &choice);
    run.responder = fake::Responder::canned;
    bool typed = choice & 1;
    // An argument ends at its first zero byte, as the command line has it.
    std::string argument(text.begin(), text.end());
    argument.resize(std::strlen(argument.c_str()));
    fake::begin(run, typed ? text : std::span<const uint8_t>{});
    const char* argv[] = {"qnping", argument.c_str()};
    fake::run_main(qnping_main, typed ? 1 : 2, argv);
    fake::end();
    return 0;
}
