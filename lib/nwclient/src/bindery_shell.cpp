// Which shell a program has, chosen once a run on its first bindery call.
//
// NW_BINDERY names a bindery file; NW_SERVER, or a line of the credentials
// file, a file server; with neither, $HOME/.nwbindery if it exists. With
// none of these there is no shell. The program then says only that nobody
// is logged in, so a line before it says where a shell was looked for.
// NW_BINDERY and NW_SERVER together are refused, not one preferred: either
// may be the one the user meant, and a program that acts on a shell the
// user did not mean shows boxes of another network as if they were theirs.
#include <cerrno>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include "bindery_backend.h"
#include "nwclient/diag.h"
#include "nwclient/nwbindery.h"
#include "nwclient/text.h"
#include "shell_backend.h"

namespace nwclient::shell {

namespace {

const char* setting(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

std::unique_ptr<Backend> choose() {
    const char* named = setting("NW_BINDERY");
    if (named && setting("NW_SERVER")) {
        report("NW_BINDERY=\"" + escaped_text(named) +
               "\" is a bindery file and NW_SERVER a file server: set one of them");
        return nullptr;
    }
    if (named) return bindery::file_backend(named);
    if (server_wanted()) return attach_server();
    const char* home = setting("HOME");
    if (!home) {
        report("no bindery file: neither NW_BINDERY nor HOME is set");
        return nullptr;
    }
    std::string path = std::string(home) + "/.nwbindery";
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
        report("no bindery file: NW_BINDERY is not set and " + path + " does not exist");
        return nullptr;
    }
    return bindery::file_backend(path);
}

// The run's one shell, touched by the program's thread alone.
bool g_chosen = false;
std::unique_ptr<Backend> g_backend;

}  // namespace

Backend* current() {
    if (!g_chosen) {
        g_chosen = true;
        g_backend = choose();
    }
    return g_backend.get();
}

}  // namespace nwclient::shell

// A shell that was found reads its bindery anew; without one, one is
// looked for again, as the file may have appeared since.
int ReloadBindery() {
    using namespace nwclient::shell;
    if (g_chosen && g_backend) return g_backend->reload();
    g_chosen = false;
    return current() ? 0 : NW_NO_SHELL;
}
