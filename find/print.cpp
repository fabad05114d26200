// The two outputs: a listing to read, and the lines of a bindery file that
// the shell reads as they are, every box it could not hold as a comment.
#include <algorithm>
#include <cstdio>
#include <map>

#include "find.h"
#include "nwclient/nwbindery.h"
#include "nwclient/text.h"
#include "zezur/protocol.h"

namespace zfind {

namespace {

// The frame type in bits 0-1 of etype, by the names the console sets it
// with; 0 is IEEE 802.3 as the box's own display shows it.
constexpr const char* kFrames[4] = {"IEEE802_3", "IEEE802_3", "ETHERNET_II", "IEEE802_2"};
// The mode in bits 0-1 of nw_mode; 0 and 3 name none.
constexpr const char* kModes[4] = {"-", "RPRINTER", "PSERVER", "-"};

}  // namespace

void print_listing(const std::vector<Box>& boxes) {
    std::size_t width = 0;
    for (const Box& b : boxes) width = std::max(width, shown_name(b.name).size());
    for (const Box& b : boxes) {
        std::printf("%-*s  %s  %-11s  %s\n", static_cast<int>(width), shown_name(b.name).c_str(),
                    nwclient::format_ipx_address(b.address).c_str(), kFrames[b.etype & 3],
                    kModes[b.nw_mode & 3]);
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
