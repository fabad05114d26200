// zezur-sim: plays the ZE-ZUR boxes of a lab file on IPX over UDP or on an
// Ethernet interface.
#include <signal.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "bindery.h"
#include "cli/cli.h"
#include "nwclient/diag.h"
#include "nwclient/start.h"
#include "nwclient/file.h"
#include "nwclient/text.h"
#include "lab.h"
#include "server.h"
#include "hash_password.h"
#include "state.h"

namespace {

const char kUsage[] =
    "usage: zezur-sim [--bindery FILE [--login \"NAME LEVEL\"]] [--log FILE]\n"
    "                 [--pcap FILE] [--state FILE] LABFILE\n"
    "       zezur-sim --hash-password ID\n"
    "       zezur-sim --help | --version\n";

const char kHelp[] =
    "\n"
    "Plays the ZE-ZUR boxes of LABFILE on IPX over UDP, each box on a UDP port\n"
    "of its own, in direct mode or through the tunnel server of IPX_SERVER; or,\n"
    "with IPX_INTERFACE, in Ethernet frames on that interface, each box with a\n"
    "node of its own, in the frame type of its nw_packet setting; and the lab's\n"
    "file server, on NCP and SAP, with the boxes in its bindery.\n"
    "\n"
    "  --bindery FILE  write the bindery file for the boxes before \"ready\"\n"
    "  --login \"NAME LEVEL\"\n"
    "                  the bindery file's login line (LEVEL in hex: 33, 11)\n"
    "  --log FILE      append a line for every datagram received\n"
    "  --pcap FILE     write every packet received and sent to FILE, a pcap\n"
    "                  capture that Wireshark opens\n"
    "  --state FILE    keep every settings change in FILE, and start from it\n"
    "  --hash-password ID\n"
    "                  read a password from standard input (the terminal: asked\n"
    "                  without echo) and print its NetWare hash for the object\n"
    "                  ID (hex), as a lab file's file server keeps it\n"
    "  --help          print this text\n"
    "  --version       print the version\n"
    "\n"
    "It prints \"NAME listening on WHERE (IPX address)\" for each box, WHERE its\n"
    "UDP address or its interface and frame type, then\n"
    "\"ready\", and serves until SIGINT or SIGTERM.\n";

constexpr cli::Program kProgram{"zezur-sim", kUsage, kHelp};


// A thousand boxes need a thousand sockets.
void raise_file_limit() {
    // The soft limit goes up to the hard one, which needs no privilege. A failure is not reported:
    // the old limit stays in force, and the start goes on with it.
    rlimit r;
    if (getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
        r.rlim_cur = r.rlim_max;
        setrlimit(RLIMIT_NOFILE, &r);
    }
}

struct Options {
    std::string bindery, login, log, pcap, state, labfile;
    std::optional<std::string> hash_for;   // --hash-password ID
};

// Long options only.
enum Key { kBindery = 256, kLogin, kLog, kPcap, kState, kHashPassword };

constexpr cli::Option kOptions[] = {
    {"bindery", kBindery, cli::kValue}, {"login", kLogin, cli::kValue},
    {"log", kLog, cli::kValue},         {"pcap", kPcap, cli::kValue},
    {"state", kState, cli::kValue},     {"hash-password", kHashPassword, cli::kValue},
};

// Nothing: go on; otherwise the exit status.
std::optional<int> parse_options(int argc, char** argv, Options* o) {
    std::vector<std::string> operands;
    bool have_login = false;
    auto take = [&](int key, const char* value) {
        switch (key) {
        case kBindery: o->bindery = value; break;
        case kLogin:
            o->login = value;
            have_login = true;
            if (!sim::valid_login(o->login))
                return nwclient::Status::usage("--login \"" + o->login +
                                          "\": expected \"NAME LEVEL\", LEVEL in hex");
            break;
        case kLog: o->log = value; break;
        case kPcap: o->pcap = value; break;
        case kState: o->state = value; break;
        case kHashPassword: o->hash_for = value; break;
        }
        return nwclient::Status();
    };
    if (auto done = cli::read_options(kProgram, kOptions, argc, argv, take, &operands)) return done;
    if (o->hash_for) {
        if (!operands.empty() || argc != 3)
            return cli::usage_error(kProgram, "--hash-password takes an ID and nothing else");
        return sim::hash_password_main(*o->hash_for);
    }
    if (operands.empty()) return cli::usage_error(kProgram, "a LABFILE is needed");
    if (operands.size() > 1) return cli::usage_error(kProgram, "one LABFILE only");
    if (have_login && o->bindery.empty())
        return cli::usage_error(kProgram, "--login is the bindery file's: give --bindery too");
    o->labfile = operands[0];
    return std::nullopt;
}

// The settings a state file kept replace the lab's. A state file that is
// there but cannot be read stops the start: it must not be overwritten.
nwclient::Status read_state(const std::string& path, std::vector<sim::BoxConfig>& boxes) {
    std::string text;
    int number = 0;
    if (nwclient::Status s = nwclient::read_regular_file(path, &text, &number); !s.ok())
        return number == ENOENT ? nwclient::Status() : s;
    return sim::apply_state(path, text, boxes);
}

// The bindery objects: the boxes as the lab lists them, then the lab's
// other objects.
std::vector<sim::BinderyObject> bindery_objects(const sim::Server& server,
                                                const std::vector<sim::BinderyObject>& others) {
    std::vector<sim::BinderyObject> listed;
    for (size_t i = 0; i < server.boxes(); ++i) {
        const sim::BoxConfig& box = server.config(i);
        if (box.listing == sim::Listing::none) continue;
        // Starts without an address, which is how a Listing::noaddress box stays in the list.
        sim::BinderyObject o{box.name, 0x8003, std::nullopt};
        sim::WireAddress a;
        // The address is asked for only when the lab wants it listed, and false picks the box's
        // first node. If the server has none to give, the box is still listed, without an address.
        if (box.listing == sim::Listing::address && server.address(i, false, &a)) o.address = a;
        listed.push_back(o);
    }
    listed.insert(listed.end(), others.begin(), others.end());
    return listed;
}

void print_listening(const sim::Server& server) {
    for (size_t i = 0; i < server.boxes(); ++i) {
        for (bool second : {false, true}) {
            sim::WireAddress a;
            if (!server.address(i, second, &a)) continue;
            nwclient::ListeningLine line{server.config(i).name + (second ? "/2" : ""),
                                         server.where(i, second), a};
            std::printf("%s\n", nwclient::format_listening_line(line).c_str());
        }
    }
    sim::WireAddress a;
    if (server.file_server_address(&a)) {
        nwclient::ListeningLine line{server.file_server()->config().name,
                                     server.file_server_where(), a};
        std::printf("%s\n", nwclient::format_listening_line(line).c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (int status = cli::start(nwclient::PacketSockets::own)) return status;
    signal(SIGPIPE, SIG_IGN);

    Options o;
    if (auto done = parse_options(argc, argv, &o)) return *done;

    nwclient::Settings settings;
    sim::LabConfig lab;
    nwclient::Status s = nwclient::read_settings(&settings);
    if (s.ok()) s = sim::load_lab(o.labfile, &lab);
    if (s.ok() && !o.state.empty()) s = read_state(o.state, lab.boxes);
    if (!s.ok()) return cli::fail(kProgram, s);

    raise_file_limit();
    sim::Server server(std::move(lab.boxes), std::move(lab.routers), std::move(lab.file_server),
                       settings);
    if (!o.pcap.empty()) s = server.capture_to(o.pcap);
    if (s.ok()) s = server.open();
    if (s.ok() && !o.state.empty()) s = server.keep_state(o.state);
    if (s.ok() && !o.log.empty()) s = server.log_to(o.log);
    if (!s.ok()) return cli::fail(kProgram, s);
    // The file server serves the bindery the file lists, and lists itself.
    auto objects = bindery_objects(server, lab.objects);
    server.serve_files(objects);
    if (server.file_server()) objects.push_back(server.file_server()->own_object());
    if (!o.bindery.empty()) s = sim::write_bindery(o.bindery, o.login, objects);
    if (!s.ok()) return cli::fail(kProgram, s);

    // The signals that stop the emulator are taken by its event loop; from
    // here they wait for it. Not before: an open of a path the user gave
    // (a log on a FIFO) may wait, and TERM and INT must still end it.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    sigprocmask(SIG_BLOCK, &stop, nullptr);

    print_listening(server);
    std::printf("ready\n");
    std::fflush(stdout);
    return server.run();
}
