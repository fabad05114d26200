// The driver starts once a process and reads its settings once, so each
// driver case runs in a forked child with an environment of its own. The
// child's assertions are its own; it exits 1 when one failed, and the
// parent sees that, and the child's output, in the result.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>

#include "in_child.h"

namespace nwtest {

using zt::ChildResult;

// Runs body in a child whose IPX_ settings are exactly env.
inline ChildResult in_child(const std::map<std::string, std::string>& env,
                            const std::function<void()>& body) {
    return zt::in_child(env, [&] {
        body();
        std::fflush(stdout);
        // exit, not _exit: the driver's shutdown at exit is part of the test.
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
        return 0;
    });
}

// Runs body in a child and expects it to pass.
inline void expect_passes(const std::map<std::string, std::string>& env,
                          const std::function<void()>& body) {
    ChildResult r = in_child(env, body);
    EXPECT_EQ(r.status, 0) << r;
}

}  // namespace nwtest
