// qnq against a box whose replies are the fuzz input: the queue request,
// its page requests and the job list they bring.
#include "program.h"
#include "qnq.h"

int qnq_main(int argc, char** argv);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    ProgramInput in = split_input(data, size, false);
    fake::begin(in.run, {});
    port_select = 0;
    const char* argv[] = {"qnq", kBoxNames[in.choice]};
    fake::run_main(qnq_main, in.choice == 6 ? 1 : 2, argv);
    fake::end();
    return 0;
}
