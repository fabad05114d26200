// qnstat against a box whose replies are the fuzz input: the status query
// on the direct path and on the scan over the bindery, then the version.
#include <cstring>

#include "program.h"
#include "qnstat.h"

int qnstat_main(int argc, char** argv);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    ProgramInput in = split_input(data, size, false);
    fake::begin(in.run, {});
    std::memset(&port, 0, sizeof port);
    const char* argv[] = {"qnstat", kBoxNames[in.choice]};
    // A choice of 6 runs without the name, for the usage text.
    fake::run_main(qnstat_main, in.choice == 6 ? 1 : 2, argv);
    fake::end();
    return 0;
}
