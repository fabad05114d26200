// qnlist against boxes whose replies are the fuzz input: the port list of
// every box of the bindery, one after the other on fresh endpoints.
#include "program.h"
#include "qnlist.h"

int qnlist_main();

namespace {
int qnlist_entry(int, char**) { return qnlist_main(); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    ProgramInput in = split_input(data, size, false);
    fake::begin(in.run, {});
    const char* argv[] = {"qnlist"};
    fake::run_main(qnlist_entry, 1, argv);
    fake::end();
    return 0;
}
