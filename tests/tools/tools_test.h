// What the tests of qnstat, qnq and qnlist share.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "harness.h"

namespace tt {

// A box's IPX address as the tools print it: network, node and the box
// socket, lower-case hex.
inline std::string box_address(const zt::Lab& lab, const std::string& box) {
    std::string hex = lab.ping_address(box);
    for (char& c : hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (hex.size() != 20) return "?" + hex;
    return hex.substr(0, 8) + ":" + hex.substr(8, 12) + ":8116";
}

// The environment of a run without an IPX driver: an address that no
// local interface holds cannot be bound.
inline zt::Env no_driver(const zt::Lab& lab) {
    zt::Env env = lab.env();
    env["IPX_ADDRESS"] = "192.0.2.1";
    return env;
}

// What the program says on standard error, before its own message, when
// run with no_driver().
inline std::string no_driver_why(const std::string& program) {
    return program + ": IPX_ADDRESS=\"192.0.2.1\" cannot be bound: Cannot assign requested address\n";
}

// The requests a box received since it had received `before` of them.
inline std::vector<std::string> requests_since(const zt::Lab& lab, const std::string& box,
                                               std::size_t before) {
    std::vector<std::string> all = lab.requests(box);
    if (all.size() < before) return all;
    return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
}

// The fixture of a suite whose tests share one lab, started once: the
// suite says what the lab holds by a static lab_file().
template <class Suite>
class SuiteLab : public ::testing::Test {
protected:
    static void SetUpTestSuite() { lab_ = new zt::Lab(Suite::lab_file()); }
    static void TearDownTestSuite() {
        delete lab_;
        lab_ = nullptr;
    }
    static inline zt::Lab* lab_ = nullptr;
};

}  // namespace tt
