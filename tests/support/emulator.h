// zezur-sim as a child process: started on a lab file, read up to its
// "ready" for the boxes' listening lines, stopped by its process id. The
// tests' lab (harness.h) and the benchmarks start it through this, so
// that both read its start-up alike. No test framework here: the
// benchmarks link it alone.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "nwclient/text.h"

namespace zt {

class Emulator {
public:
    // Starts argv (argv[0] the emulator's path) with exactly the environment
    // env ("NAME=value" each), standard input /dev/null and standard error
    // into errfile ("" for /dev/null), and reads its standard output until
    // it says "ready", ends, or start_seconds pass.
    Emulator(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             const std::string& errfile, double start_seconds);
    // Stops it as stop() does, if it still runs.
    ~Emulator();
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    // Whether it started and said "ready"; else why not.
    bool ready() const { return ready_; }
    const std::string& error() const { return error_; }
    // Its "listening" lines up to "ready", in order: a box's second node
    // too ("NAME/2").
    const std::vector<nwclient::ListeningLine>& listening() const { return listening_; }
    pid_t pid() const { return pid_; }

    // SIGTERM, then a wait of at most stop_seconds, then SIGKILL. Its exit
    // status, 128 + signal when a signal ended it; -2 when it had to be
    // killed, -1 when it was not running.
    int stop(double stop_seconds);
    // Sends signal and waits for its end: its exit status as stop() says.
    int kill(int signal);

private:
    pid_t pid_ = -1;
    bool ready_ = false;
    std::string error_;
    std::vector<nwclient::ListeningLine> listening_;
};

}  // namespace zt
