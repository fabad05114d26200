// A program run inside the fuzzer's process. The program's exit() comes
// back here by a long jump (the link wraps exit), which skips only the
// program's own frames: they hold fixed buffers and no objects to destroy.
// stdin, stdout and stderr are swapped for the run, so that the program
// reads the fuzz input and its output goes nowhere.
#include <fcntl.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fake_internal.h"
#include "ipx/ipx.h"

extern "C" [[noreturn]] void __real_exit(int status);

namespace fake {

namespace {

std::jmp_buf exit_jump;
bool in_program = false;
int exit_status = 0;

std::FILE* saved_stdin = nullptr;
std::FILE* saved_stdout = nullptr;
std::FILE* saved_stderr = nullptr;
std::FILE* sink = nullptr;
std::vector<uint8_t> input_copy;

void once() {
    static bool done = false;
    if (done) return;
    done = true;
    // The console offers line editing at a terminal; the fuzzer may run on one.
    int null = open("/dev/null", O_RDONLY);
    if (null >= 0) {
        dup2(null, STDIN_FILENO);
        close(null);
    }
    if (std::getenv("ZEZUR_FUZZ_OUTPUT") == nullptr) sink = std::fopen("/dev/null", "w");
}

}  // namespace

std::span<const uint8_t> options(std::span<const uint8_t> input, Run* run, uint8_t* choice) {
    Reader r(input);
    uint8_t b = r.byte();
    static constexpr Login kLogins[8] = {Login::supervisor, Login::supervisor, Login::supervisor,
                                         Login::user,       Login::user,       Login::user,
                                         Login::other,      Login::none};
    run->login = kLogins[b & 7];
    run->driver = (b & 0x18) != 0x18;
    *choice = static_cast<uint8_t>(b >> 5);
    run->tick_start = r.be16();
    return r.rest();
}

void begin(const Run& run, std::span<const uint8_t> input) {
    once();
    // Each input runs as a new process would: every module's globals as
    // it would find them.
    driver_begin(run);
    ipx_reset();

    saved_stdin = stdin;
    input_copy.assign(input.begin(), input.end());
    stdin = input_copy.empty() ? std::fopen("/dev/null", "r")
                               : fmemopen(input_copy.data(), input_copy.size(), "r");
    if (sink != nullptr) {
        saved_stdout = stdout;
        saved_stderr = stderr;
        stdout = sink;
        stderr = sink;
    }
}

int run_main(int (*program)(int, char**), int argc, const char* const* argv) {
    std::vector<std::string> copies(argv, argv + argc);
    std::vector<char*> args;
    for (std::string& s : copies) args.push_back(s.data());
    args.push_back(nullptr);

    volatile int status = 0;
    in_program = true;
    if (setjmp(exit_jump) == 0)
        status = program(argc, args.data());
    else
        status = exit_status;
    in_program = false;
    // A program ends with 0 or 1, whatever happened.
    if (status != 0 && status != 1) {
        std::fprintf(saved_stderr ? saved_stderr : stderr, "fuzz: %s ended with status %d\n",
                     argv[0], status);
        std::abort();
    }
    return status;
}

void end() {
    char why[160];
    if (!waited_within_limits(why, sizeof why)) {
        std::fprintf(saved_stderr ? saved_stderr : stderr,
                     "fuzz: the program waited past its limits: %s\n", why);
        std::abort();
    }
    driver_end();
    ipx_reset();
    std::fclose(stdin);
    stdin = saved_stdin;
    input_copy.clear();
    if (sink != nullptr) {
        std::fflush(sink);
        stdout = saved_stdout;
        stderr = saved_stderr;
    }
}

}  // namespace fake

extern "C" [[noreturn]] void __wrap_exit(int status) {
    if (fake::in_program) {
        fake::exit_status = status;
        std::longjmp(fake::exit_jump, 1);
    }
    __real_exit(status);
}
