// zezur-config: a fleet's settings as a text file, to back up, compare and
// put back.
#include <getopt.h>

#include <cstdio>
#include <string>

#include "cli/cli.h"
#include "nwclient/diag.h"
#include "run.h"

namespace {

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

int usage_error(const std::string& message) {
    nwclient::report(message);
    std::fputs(kUsage, stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // No driver is status 2 here, as every other error before a box is.
    if (cli::start() != 0) return 2;
    static const option kLong[] = {
        {"dry-run", no_argument, nullptr, 'n'},    {"reset", no_argument, nullptr, 'r'},
        {"keep-going", no_argument, nullptr, 'k'}, {"update", required_argument, nullptr, 'u'},
        {"as", required_argument, nullptr, 'a'},   {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},    {nullptr, 0, nullptr, 0},
    };
    zconfig::Options o;
    opterr = 0;
    for (;;) {
        int c = getopt_long(argc, argv, ":nrku:a:hV", kLong, nullptr);
        if (c == -1) break;
        const std::string given = argv[optind - 1];
        switch (c) {
        case 'n': o.dry_run = true; break;
        case 'r': o.reset = true; break;
        case 'k': o.keep_going = true; break;
        case 'u':
            if (*optarg == '\0') return usage_error("--update needs a file name");
            o.update = true;
            o.file = optarg;
            break;
        case 'a':
            if (*optarg == '\0') return usage_error("--as needs a box name");
            o.as = optarg;
            break;
        case 'h':
            std::fputs(kUsage, stdout);
            std::fputs(kHelp, stdout);
            return 0;
        case 'V': std::printf("zezur-config %s\n", ZEZUR_VERSION); return 0;
        case ':': return usage_error("option " + given + " needs a value");
        default: return usage_error("unknown option " + given);
        }
    }
    if (optind >= argc) return usage_error("a command is needed: dump, diff, apply or reset");
    o.command = argv[optind++];
    bool with_file = o.command == "diff" || o.command == "apply";
    if (o.command != "dump" && o.command != "reset" && !with_file)
        return usage_error("unknown command \"" + o.command + "\"");
    if (o.update && o.command != "dump") return usage_error("--update is dump's");
    if (with_file) {
        if (optind >= argc) return usage_error(o.command + " needs a FILE");
        o.file = argv[optind++];
    }
    for (; optind < argc; ++optind) o.boxes.emplace_back(argv[optind]);
    if (o.command != "apply" && (o.dry_run || o.reset || o.keep_going || !o.as.empty()))
        return usage_error("--dry-run, --reset, --keep-going and --as are apply's");
    if (o.command == "reset" && o.boxes.empty()) return usage_error("reset needs a BOX");
    if (o.command == "dump") return zconfig::run_dump(o);
    if (o.command == "diff") return zconfig::run_diff(o);
    if (o.command == "reset") return zconfig::run_reset(o);
    return zconfig::run_apply(o);
}
