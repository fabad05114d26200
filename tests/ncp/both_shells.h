// What the ncp suites share: a program's run with its bindery from a file
// server, and the same runs through both shells side by side.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <span>
#include <string>
#include <vector>

#include "harness.h"

namespace ncp_test {

// The lab's environment without its bindery file, the shell's server at
// server, and a credentials file of mode 0600 in the lab's folder holding
// line.
inline zt::Env on_server(const zt::Lab& lab, const std::string& server, const std::string& line,
                         const std::string& name = "nwclient") {
    zt::Env env = lab.env();
    env.erase("NW_BINDERY");
    env["NW_SERVER"] = server;
    const std::string path = lab.dir().write(name, line + "\n");
    chmod(path.c_str(), 0600);
    env["NW_CLIENT"] = path;
    return env;
}

struct Step {
    std::string program;
    std::vector<std::string> args;
    std::string input;
};

// Each step run through the bindery file and through the server: the same
// output, messages and status.
inline void expect_the_same(std::span<const Step> steps, const zt::Env& file, const zt::Env& server) {
    for (const Step& s : steps) {
        SCOPED_TRACE(s.program + (s.args.empty() ? "" : " " + s.args[0]));
        zt::Result from_file = zt::run(s.program, s.args, file, s.input);
        zt::Result from_server = zt::run(s.program, s.args, server, s.input);
        EXPECT_EQ(from_server.out, from_file.out);
        EXPECT_EQ(from_server.err, from_file.err);
        EXPECT_EQ(from_server.status, from_file.status);
    }
}

}  // namespace ncp_test
