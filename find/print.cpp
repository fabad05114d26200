// The two outputs: a listing to read, and the lines of a bindery file that
// the shell reads as they are, every box it could not hold as a comment.
#include <algorithm>
#include <cstdio>
#include <map>

#include "find.h"
#include "nwclient/nwbindery.h"
#include "nwclient/text.h"
#include "zezur/names.h"

namespace zfind {

namespace {

// The mode in bits 0-1 of nw_mode; a mode of no name shows as "-".
const char* mode_shown(uint8_t nw_mode) {
    const char* name = zezur::mode_name(nw_mode);
    return name ? name : "-";
}

}  // namespace

void print_listing(const std::vector<Box>& boxes) {
    std::size_t width = 0;
    for (const Box& b : boxes) width = std::max(width, shown_name(b.name).size());
    for (const Box& b : boxes) {
        std::printf("%-*s  %s  %-11s  %s\n", static_cast<int>(width), shown_name(b.name).c_str(),
                    nwclient::format_ipx_address(b.address).c_str(), zezur::frame_name(b.etype),
                    mode_shown(b.nw_mode));
    }
}

void print_bindery(const std::vector<Box>& boxes) {
    // The first box of a name keeps it; the bindery holds one object of a
    // name and type.
    std::map<std::string, std::array<uint8_t, 12>> taken;
    for (const Box& b : boxes) {
        std::string address = nwclient::format_ipx_address(b.address);
        std::string fault = bindery_fault(b.name);
        std::string name = bindery_name(b.name);
        if (fault.empty()) {
            auto [first, fresh] = taken.emplace(name, b.address);
            if (!fresh)
                fault = "machine name " + shown_name(b.name) + " is the box's at " +
                        nwclient::format_ipx_address(first->second) + " too";
        }
        if (!fault.empty()) std::printf("# box at %s: %s\n", address.c_str(), fault.c_str());
        else std::printf("object %s %04X %s\n", name.c_str(), OT_ZEZUR_BOX, address.c_str());
    }
}

}  // namespace zfind
