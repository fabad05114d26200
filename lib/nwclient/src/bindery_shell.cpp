// Finding and loading the shell's bindery file, once a run.
//
// NW_BINDERY names the file; unset or empty, $HOME/.nwbindery is taken if
// it exists; otherwise there is no shell. The program then says only that
// nobody is logged in, so a line before it says where the file was looked
// for. A file that was
// named or found but cannot be read, or that holds a malformed line, is
// reported once and then counts as no shell, so that a broken file never
// passes for a login.
#include "bindery_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include "nwclient/diag.h"
#include "nwclient/nwbindery.h"
#include "nwclient/file.h"

namespace nwclient::bindery {

namespace {

// The path of the bindery file, or empty for no shell with *looked saying
// where it was looked for.
std::string locate(std::string* looked) {
    const char* named = std::getenv("NW_BINDERY");
    if (named && *named) return named;
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
        *looked = "no bindery file: neither NW_BINDERY nor HOME is set";
        return {};
    }
    std::string path = std::string(home) + "/.nwbindery";
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
        *looked = "no bindery file: NW_BINDERY is not set and " + path + " does not exist";
        return {};
    }
    return path;
}

std::unique_ptr<Bindery> load() {
    std::string looked;
    std::string path = locate(&looked);
    if (path.empty()) {
        report(looked);
        return nullptr;
    }
    std::string text, why;
    if (!read_regular_file(path, &text, &why)) {
        report(why);
        return nullptr;
    }
    BinderyError fault;
    std::unique_ptr<Bindery> b = Bindery::parse(text, &fault);
    if (!b) report(path + ":" + std::to_string(fault.line) + ": " + fault.what);
    return b;
}

}  // namespace

namespace {

// The shell's one run-long cache, touched by the program's thread alone.
bool g_loaded = false;
std::unique_ptr<Bindery> g_bindery;

}  // namespace

const Bindery* shell() {
    if (!g_loaded) {
        g_loaded = true;
        g_bindery = load();
    }
    return g_bindery.get();
}

void reset_shell() {
    g_loaded = false;
    g_bindery.reset();
}

}  // namespace nwclient::bindery

int ReloadBindery() {
    nwclient::bindery::reset_shell();
    return nwclient::bindery::shell() ? 0 : NW_NO_SHELL;
}
