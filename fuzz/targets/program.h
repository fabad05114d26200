// The shape shared by the targets that run a whole program: the leading
// option bytes, a stdin part for the programs that read one, the script of
// the box's replies, and the program's globals as a new process has them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "fake.h"

// Input: option bytes (see fake::options), then for programs that read
// stdin one length byte and that many bytes of it, then the script.
struct ProgramInput {
    fake::Run run;
    uint8_t choice = 0;
    std::span<const uint8_t> stdin_bytes;
};

inline ProgramInput split_input(const uint8_t* data, std::size_t size, bool reads_stdin) {
    ProgramInput in;
    fake::Reader r(fake::options({data, size}, &in.run, &in.choice));
    if (reads_stdin) in.stdin_bytes = r.take(r.byte());
    in.run.script = r.rest();
    return in;
}

// Names a user might give a box: the boxes of the fake bindery in either
// case, a port name, a box without an address or without a route, one
// that is not there and one a character too long for a bindery name.
inline constexpr const char* kBoxNames[8] = {
    "ps-lab1",    "PS-LAB2", "PORT1",   "NOADDR",
    "ps-nowhere", "nobody",  "ps-lab1", "A23456789012345678901234567890123456789012345678",
};
