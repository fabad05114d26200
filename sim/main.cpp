// zezur-sim: plays the ZE-ZUR boxes of a lab file on IPX over UDP.
#include <signal.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "bindery.h"
#include "lab.h"
#include "server.h"

namespace {

const char kUsage[] =
    "usage: zezur-sim [--bindery FILE [--login \"NAME LEVEL\"]] [--log FILE]\n"
    "                 [--state FILE] LABFILE\n"
    "       zezur-sim --help | --version\n"
    "\n"
    "Plays the ZE-ZUR boxes of LABFILE on IPX over UDP, each box on a UDP port\n"
    "of its own, in direct mode or through the tunnel server of IPX_SERVER.\n"
    "\n"
    "  --bindery FILE  write the bindery file for the boxes before \"ready\"\n"
    "  --login \"NAME LEVEL\"\n"
    "                  the bindery file's login line (LEVEL in hex: 33, 11)\n"
    "  --log FILE      append a line for every datagram received\n"
    "  --state FILE    keep every settings change in FILE, and start from it\n"
    "  --help          print this text\n"
    "  --version       print the version\n"
    "\n"
    "It prints \"NAME listening on ADDRESS:PORT (IPX address)\" for each box, then\n"
    "\"ready\", and serves until SIGINT or SIGTERM.\n";

int fail(const std::string& message) {
    std::fprintf(stderr, "zezur-sim: %s\n", message.c_str());
    return 1;
}

int usage() {
    std::fputs(kUsage, stderr);
    return 1;
}

// A thousand boxes need a thousand sockets.
void raise_file_limit() {
    rlimit r;
    if (getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
        r.rlim_cur = r.rlim_max;
        setrlimit(RLIMIT_NOFILE, &r);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // The signals that stop the emulator are taken by its event loop; until
    // then they wait.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    signal(SIGPIPE, SIG_IGN);

    std::string bindery, login, log, state, labfile;
    bool have_login = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        if (a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--version") {
            std::printf("zezur-sim %s\n", ZEZUR_VERSION);
            return 0;
        } else if (a == "--bindery") {
            if (!value(bindery)) return usage();
        } else if (a == "--login") {
            if (!value(login)) return usage();
            have_login = true;
        } else if (a == "--log") {
            if (!value(log)) return usage();
        } else if (a == "--state") {
            if (!value(state)) return usage();
        } else if (a.size() > 1 && a[0] == '-') {
            return usage();
        } else if (labfile.empty()) {
            labfile = a;
        } else {
            return usage();
        }
    }
    if (labfile.empty() || (have_login && bindery.empty())) return usage();
    if (!sim::valid_login(login))
        return fail("--login \"" + login + "\": expected \"NAME LEVEL\", LEVEL in hex");

    std::string error;
    auto settings = nwclient::read_settings(&error);
    if (!settings) return fail(error);
    auto lab = sim::load_lab(labfile, &error);
    if (!lab) return fail(error);
    if (!state.empty()) {
        std::ifstream in(state, std::ios::binary);
        if (in) {
            std::ostringstream text;
            text << in.rdbuf();
            if (!sim::apply_state(state, text.str(), lab->boxes, &error)) return fail(error);
        }
    }

    raise_file_limit();
    std::vector<sim::BinderyObject> objects = lab->objects;
    sim::Server server(std::move(lab->boxes), *settings);
    if (!server.open(&error)) return fail(error);
    if (!state.empty() && !server.keep_state(state, &error)) return fail(error);
    if (!log.empty() && !server.log_to(log, &error)) return fail(error);

    std::vector<sim::BinderyObject> listed;
    for (size_t i = 0; i < server.boxes(); ++i) {
        const sim::BoxSpec& spec = server.spec(i);
        if (spec.listing == sim::Listing::none) continue;
        sim::BinderyObject o{spec.name, 0x8003, std::nullopt};
        sim::WireAddress a;
        if (spec.listing == sim::Listing::address && server.address(i, false, &a)) o.address = a;
        listed.push_back(o);
    }
    listed.insert(listed.end(), objects.begin(), objects.end());
    if (!bindery.empty() && !sim::write_bindery(bindery, login, listed, &error))
        return fail(error);

    for (size_t i = 0; i < server.boxes(); ++i) {
        for (bool second : {false, true}) {
            sim::WireAddress a;
            if (!server.address(i, second, &a)) continue;
            std::printf("%s%s listening on %s (%s)\n", server.spec(i).name.c_str(),
                        second ? "/2" : "", server.udp_address(i, second).c_str(),
                        sim::format_address(a).c_str());
        }
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return server.run();
}
