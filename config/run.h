// zezur-config's four commands, over a command line already read.
#pragma once

#include <string>
#include <vector>

namespace zconfig {

struct Options {
    std::string command;              // dump, diff, apply or reset
    std::string file;                 // diff and apply; dump --update
    bool update = false;              // dump --update FILE
    std::vector<std::string> boxes;   // as typed
    bool dry_run = false;
    bool reset = false;
    bool keep_going = false;          // apply: on past a box that failed
    std::string as;                   // apply --as: empty for none
};

// Each returns the exit status: 0 done (diff: nothing differs), 1 a box
// failed (diff: something differs), 2 an error before or besides that.
int run_dump(const Options& options);
int run_diff(const Options& options);
int run_apply(const Options& options);
int run_reset(const Options& options);

}  // namespace zconfig
