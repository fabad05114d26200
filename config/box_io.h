// Everything zezur-config says to a box, and the bindery it finds them in:
// the rest of the program only asks for a box's records, for one setting
// written, or for a reset, by the box's bindery name.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "zezur/protocol.h"

namespace zconfig {

enum class Need { reader, supervisor };

// Starts the IPX driver and checks the user's bindery access level: any
// logged-in user may read the boxes, only a supervisor may change them.
// True when the program may go on; otherwise the refusal has been written
// to standard error in the console's words.
bool open_boxes(Need need);
void close_boxes();

// The boxes of the bindery, in its order.
std::vector<std::string> bindery_boxes();

enum class Outcome {
    ok,
    no_such_box,   // not in the bindery, or without an address
    no_answer,     // silent beyond the wait
    refused,       // the box answered with a non-zero result byte
    short_reply,   // a record shorter than its size
};

struct Reading {
    Outcome outcome = Outcome::no_answer;
    zezur::NETWORK_STRUCT network{};
    zezur::PSERVER_STRUCT pserver{};
};

// The network and print-server records of each box (bindery names, upper
// case): one reading per name, in order. The boxes may be read in any
// order and at once; a box that fails does not stop the others.
std::vector<Reading> ask_settings(std::span<const std::string> boxes);

// Sends one set request (as build_set_request makes it) to the box and
// judges its result byte.
Outcome set_setting(const std::string& box, const uint8_t* request, uint16_t length);

// Resets the box and waits for its answer, as the console's reset does.
Outcome reset_box(const std::string& box);

}  // namespace zconfig
