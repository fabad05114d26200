// The bindery file parser, and the lookups the shell makes on what it
// accepted: each object is found under its own name and type, its line as
// the writer writes it reads back the same, and the scan by type visits
// the objects of that type in file order. The input's
// first bytes are also a search pattern and an object name for the shell's
// calls, over a bindery file written at start-up.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "nwclient/bindery.h"
#include "nwclient/nwbindery.h"

using nwclient::bindery::Bindery;

namespace {

std::string shell_file;

void remove_shell_file() { unlink(shell_file.c_str()); }

// The shell's calls with a pattern and a name taken from the input: a scan
// delivers each object once, in order, and stops.
void ask_shell(const uint8_t* data, std::size_t size) {
    char text[64] = {};
    std::memcpy(text, data, size < sizeof text - 1 ? size : sizeof text - 1);
    static constexpr uint16_t kTypes[3] = {OT_ZEZUR_BOX, 0xFFFF, 0x0004};
    uint16_t type = kTypes[size % 3];

    uint32_t id = 0xFFFFFFFF, last = 0;
    char found[48];
    uint16_t found_type;
    uint8_t has, flag, security;
    for (int steps = 0; ScanBinderyObject(text, type, &id, found, &found_type, &has, &flag,
                                          &security) == 0;
         ++steps) {
        if (steps > 64 || id <= last || found[47] != '\0') std::abort();
        if (type != 0xFFFF && found_type != type) std::abort();
        last = id;
    }
    uint8_t value[128], more, flags;
    if (ReadPropertyValue(text, type, "NET_ADDRESS", 1, value, &more, &flags) == 0 && more != 0)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char path[] = "/tmp/zezur-fuzz-bindery-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) std::abort();
    std::string text = "login SUPERVISOR 33\nobject SUPERVISOR 0001\n";
    for (int i = 0; i < 40; ++i) {
        char line[96];
        std::snprintf(line, sizeof line, "object PS-%c%02d%s 8003 00000000:7f000001%04x:8116\n",
                      'A' + i % 5, i, i % 7 ? "" : "-OLD", 0xA000 + i);
        text += line;
    }
    text += "object NOADDR 8003\nobject FS1 0004\nobject ????? 8003\nobject *** 0004\n";
    if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::abort();
    close(fd);
    shell_file = path;
    std::atexit(remove_shell_file);
    setenv("NW_BINDERY", path, 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    nwclient::bindery::BinderyError fault;
    ask_shell(data, size);
    std::unique_ptr<Bindery> b =
        Bindery::parse({reinterpret_cast<const char*>(data), size}, &fault);
    if (!b) {
        if (fault.line == 0 || fault.what.empty()) std::abort();
        return 0;
    }
    for (std::size_t i = 0; i < b->size(); ++i) {
        const nwclient::bindery::Object& o = b->at(i);
        if (o.length > nwclient::bindery::kNameMax || o.name[o.length] != '\0') std::abort();
        std::optional<std::size_t> at = b->find(o.view(), o.type);
        if (!at || b->at(*at).view() != o.view() || b->at(*at).type != o.type) std::abort();
        // The writer's line for it reads back as the same object.
        std::string line = nwclient::bindery::object_line(o.view(), o.type,
                                                          o.has_address ? &o.address : nullptr);
        nwclient::bindery::Line back;
        if (!nwclient::bindery::read_line(line, &back).ok() || back.name != o.view() ||
            back.type != o.type || back.address.has_value() != o.has_address ||
            (o.has_address && *back.address != o.address))
            std::abort();
        // A step of the scan from just before this object lands on it.
        if (b->next_of_type(i, o.type) != i) std::abort();
        if (b->next_of_type(i, nwclient::bindery::kAnyType) != i) std::abort();
    }
    if (b->size() > 0) {
        uint16_t type = b->at(0).type;
        std::size_t last = 0, steps = 0;
        for (std::size_t i = b->next_of_type(0, type); i < b->size();
             i = b->next_of_type(i + 1, type)) {
            if (b->at(i).type != type || (steps > 0 && i <= last)) std::abort();
            last = i;
            if (++steps > b->size()) std::abort();
        }
    }
    return 0;
}
