// qnping against a box whose reply is the fuzz input: the probe and the
// machine name read from whatever packet answers it.
#include "program.h"
#include "qnping.h"

int qnping_main(int argc, char** argv);

namespace {

// Addresses on the command line: the box of the fake bindery, the broadcast
// node (no route), a node on UDP port 0, and a short one; choices 4 to 7
// answer the prompts from stdin.
constexpr const char* kAddresses[4] = {
    "000000007f000001a0f1", "00000000FFFFFFFFFFFF", "000000007F0000010000", "0000000",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    ProgramInput in = split_input(data, size, true);
    fake::begin(in.run, in.stdin_bytes);
    const char* argv[] = {"qnping", kAddresses[in.choice & 3]};
    fake::run_main(qnping_main, in.choice < 4 ? 2 : 1, argv);
    fake::end();
    return 0;
}
