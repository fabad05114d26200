// A stand-in for the IPX driver and the NetWare shell, for fuzzing: one
// thread, no sockets, no clock. The marker moves one tick at every call that
// reads it or lets the driver work, so every wait of a program ends, and
// the boxes' answers come from a script (the fuzz input) or from a box that
// always answers as the protocol says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace fake {

// Who answers the requests a program sends.
enum class Responder {
    script,   // each send takes its reply packets from the script
    canned,   // every request gets the reply a sound box gives
};

// What the shell says at the access gate.
enum class Login { supervisor, user, other, none };

struct Run {
    bool driver = true;
    Login login = Login::supervisor;
    uint16_t tick_start = 0;
    Responder responder = Responder::script;
    std::span<const uint8_t> script;
};

// Takes the leading option bytes of a fuzz input into run (driver, login,
// marker start) and returns what follows them.
std::span<const uint8_t> options(std::span<const uint8_t> input, Run* run, uint8_t* choice);

// Starts a program run over the fake driver: stdin reads the bytes of input
// (nothing when empty), stdout is thrown away unless ZEZUR_FUZZ_OUTPUT is
// set.
void begin(const Run& run, std::span<const uint8_t> input);

// Runs a program's main; exit() from within it comes back here. The status,
// which must be 0 or 1: anything else aborts, for the fuzzer to see.
int run_main(int (*program)(int, char**), int argc, const char* const* argv);

// Ends the run: every socket closed, every block freed, every packet still
// on its way dropped, the network layer's endpoint closed as a new process
// would find it. Aborts when the program spent more ticks than its sends,
// its attempts at a send and the packets it was sent can account for.
void end();

// The reader of a script: bytes from the front, zeros once it is used up.
class Reader {
public:
    explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    bool empty() const { return bytes_.empty(); }
    std::size_t left() const { return bytes_.size(); }
    uint8_t byte() {
        if (bytes_.empty()) return 0;
        uint8_t b = bytes_[0];
        bytes_ = bytes_.subspan(1);
        return b;
    }
    uint16_t be16() {
        uint16_t high = byte();
        return static_cast<uint16_t>(high << 8 | byte());
    }
    // At most n bytes.
    std::span<const uint8_t> take(std::size_t n) {
        if (n > bytes_.size()) n = bytes_.size();
        std::span<const uint8_t> out = bytes_.first(n);
        bytes_ = bytes_.subspan(n);
        return out;
    }
    std::span<const uint8_t> rest() const { return bytes_; }

private:
    std::span<const uint8_t> bytes_;
};

}  // namespace fake
