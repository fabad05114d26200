// zezur-config: a fleet's settings as a text file, to back up, compare and
// put back.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "nwclient/start.h"
#include "run.h"

namespace {

// Turns the command line into one zconfig::Options and hands it to the run function of the command
// named. Options arrive first, through take_option, while operands are gathered in order; main
// then reads them as command, FILE for diff and apply, and boxes. Which option goes with which
// command is checked only after that, since take_option does not know the command. Every check
// comes before a run function is called, so a usage error reaches no box.
const char kUsage[] =
    "usage: zezur-config dump [--update FILE] [BOX...]\n"
    "       zezur-config diff FILE [BOX...]\n"
    "       zezur-config apply FILE [BOX...] [--dry-run] [--reset] [--keep-going]\n"
    "                          [--as NEWBOX]\n"
    "       zezur-config reset BOX...\n"
    "       zezur-config --help | --version\n";

const char kHelp[] =
    "\n"
    "Writes the settings of ZE-ZUR boxes as a text file, a [BOX] section per\n"
    "box with a \"name = value\" line per setting, in the console's names and\n"
    "spellings; compares boxes with such a file; and sets what differs.\n"
    "\n"
    "  dump [BOX...]         write the settings of the boxes named, or of every\n"
    "                        box of the bindery, to standard output\n"
    "  -u, --update FILE     dump: rewrite FILE in place instead; a box that\n"
    "                        does not answer keeps its section from FILE\n"
    "  diff FILE [BOX...]    print what differs between FILE and the boxes now,\n"
    "                        for the boxes named or every section of FILE and\n"
    "                        every box of the bindery\n"
    "  apply FILE [BOX...]   set on each box what differs from FILE, then read\n"
    "                        it back (needs a supervisor)\n"
    "  -n, --dry-run         apply: print what would be set, set nothing\n"
    "  -r, --reset           apply: reset the boxes whose settings in FILE take\n"
    "                        effect only at a reset\n"
    "  -k, --keep-going      apply: go on past a box that fails, and sum up\n"
    "  -a, --as NEWBOX       apply: put the one section named on NEWBOX, its\n"
    "                        machine name included\n"
    "  reset BOX...          reset the boxes named (needs a supervisor)\n"
    "  -h, --help            print this text\n"
    "  -V, --version         print the version\n"
    "\n"
    "Exit status: 0 done (diff: no difference), 1 a box failed (diff: a\n"
    "difference), 2 an error: a usage error, a bad file, no driver or rights.\n";

constexpr cli::Program kProgram{"zezur-config", kUsage, kHelp};

// The letter is the key take_option switches on, so a new option needs a row here and a case
// there.
constexpr cli::Option kOptions[] = {
    {"dry-run", 'n', cli::kNoValue}, {"reset", 'r', cli::kNoValue},
    {"keep-going", 'k', cli::kNoValue}, {"update", 'u', cli::kValue},
    {"as", 'a', cli::kValue},
};

// Reads value only for u and a, the two keys declared with kValue. A key without a case changes
// nothing and still returns success.
nwclient::Status take_option(zconfig::Options* o, int key, const char* value) {
    switch (key) {
    case 'n': o->dry_run = true; break;
    case 'r': o->reset = true; break;
    case 'k': o->keep_going = true; break;
    case 'u':
        if (*value == '\0') return nwclient::Status::usage("--update needs a file name");
        // The file is read and then replaced: standard input cannot be.
        if (std::string(value) == "-") return nwclient::Status::usage("--update needs a file, not -");
        o->update = true;
        o->file = value;
        break;
    case 'a':
        // An empty o.as means that --as was not given: let through, an empty name would make apply
        // set each section on its own box.
        if (*value == '\0') return nwclient::Status::usage("--as needs a box name");
        o->as = value;
        break;
    }
    return nwclient::Status();
}

int usage_error(const std::string& message) { return cli::usage_error(kProgram, message); }

}  // namespace

int main(int argc, char** argv) {
    // No driver is status 2 here, as every other error before a box is.
    if (cli::start() != 0) return 2;
    zconfig::Options o;
    std::vector<std::string> operands;
    auto take = [&](int key, const char* value) { return take_option(&o, key, value); };
    if (auto done = cli::read_options(kProgram, kOptions, argc, argv, take, &operands)) return *done;
    if (operands.empty()) return usage_error("a command is needed: dump, diff, apply or reset");
    auto operand = operands.begin();
    o.command = *operand++;
    bool with_file = o.command == "diff" || o.command == "apply";
    if (o.command != "dump" && o.command != "reset" && !with_file)
        return usage_error("unknown command \"" + o.command + "\"");
    // Both --update and the FILE operand land in o.file. Without this check, "diff -u a b" would
    // drop a and compare with b.
    if (o.update && o.command != "dump") return usage_error("--update is dump's");
    if (with_file) {
        if (operand == operands.end()) return usage_error(o.command + " needs a FILE");
        o.file = *operand++;
    }
    // What is left is boxes: "apply fleet.txt A B" gives file fleet.txt and boxes A and B. For
    // dump and reset they start right after the command.
    o.boxes.assign(operand, operands.end());
    // The other commands never look at these fields, so without this check "reset --dry-run A"
    // would really reset A.
    if (o.command != "apply" && (o.dry_run || o.reset || o.keep_going || !o.as.empty()))
        return usage_error("--dry-run, --reset, --keep-going and --as are apply's");
    // For the other commands an empty list widens the run to every section or box; a reset has to
    // name its boxes.
    if (o.command == "reset" && o.boxes.empty()) return usage_error("reset needs a BOX");
    // Output that did not get out is an error besides the boxes' 1.
    nwclient::set_write_error_status(2);
    if (o.command == "dump") return zconfig::run_dump(o);
    if (o.command == "diff") return zconfig::run_diff(o);
    if (o.command == "reset") return zconfig::run_reset(o);
    // Only apply is left here, as unknown commands were turned away above. A new command needs its
    // name there and its own line here, or it would run as apply.
    return zconfig::run_apply(o);
}
