// zezur-find: finds the ZE-ZUR boxes of a network without a file server,
// by the network-settings read that every box answers.
#include <cstdio>
#include <cstdlib>

#include "cli/cli.h"
#include "find.h"
#include "nwclient/diag.h"
#include "nwclient/frames_heard.h"
#include "nwclient/settings.h"

namespace {

// On Ethernet find asks in all four frame types at once, through the
// driver in auto, and remembers the type the user set, to warn of a box
// that the other programs would not hear. Settings that do not parse are
// left to the driver to name. The driver opens its packet socket as the
// program starts, so this comes first: it reads the environment alone.
void ask_in_every_frame(zfind::Options* options) {
    // Without an interface the settings may name a server, whose name is
    // not to be looked up before the capabilities are gone.
    if (!std::getenv("IPX_INTERFACE")) return;
    nwclient::Settings settings;
    if (!nwclient::read_settings(&settings).ok() || !settings.interface) return;
    options->ethernet = true;
    if (!settings.frame_auto) options->client_frame = settings.frame;
    setenv("IPX_FRAME", "auto", 1);
}

}  // namespace

int main(int argc, char** argv) {
    zfind::Options options;
    ask_in_every_frame(&options);
    if (int status = cli::start()) return status;
    if (auto done = zfind::parse_options(argc, argv, &options)) return *done;
    if (!options.update.empty())
        if (nwclient::Status s = zfind::check_bindery(options.update); !s.ok())
            return cli::fail(zfind::kProgram, s);

    if (options.watch) {
        // Output that cannot be written is said once, as the program ends.
        const nwclient::Status s = zfind::watch(options);
        return s.message().empty() ? s.exit_status() : cli::fail(zfind::kProgram, s);
    }

    zfind::Findings found = zfind::ask(options);
    if (!found.status.ok()) return cli::fail(zfind::kProgram, found.status);
    for (zfind::Box& b : found.boxes) {
        b.frames = nwclient::frame_types_heard(b.address.data());
        b.frame = nwclient::frame_heard(b.address.data());
    }
    if (found.boxes.empty()) {
        char message[64];
        std::snprintf(message, sizeof message, "no box answered within %g second%s",
                      options.wait, options.wait == 1 ? "" : "s");
        nwclient::report(message);
        // A script reading the array gets one, empty.
        if (options.json) zfind::print_json(found.boxes);
        return 1;
    }
    zfind::sort_boxes(found.boxes);
    for (const std::string& warning : zfind::frame_warnings(found.boxes, options))
        nwclient::report(warning);
    for (const std::string& warning : zfind::name_conflicts(found.boxes))
        nwclient::report(warning);
    if (!options.update.empty()) {
        if (nwclient::Status s = zfind::update_bindery(found.boxes, options.update, options.prune); !s.ok())
            return cli::fail(zfind::kProgram, s);
    } else if (options.bindery) {
        zfind::print_bindery(found.boxes);
    } else if (options.json) {
        zfind::print_json(found.boxes);
    } else {
        zfind::print_listing(found.boxes);
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
