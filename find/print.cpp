// The two outputs: a listing to read, and the lines of a bindery file that
// the shell reads as they are, every box it could not hold as a comment.
#include <algorithm>
#include <cstdio>
#include <map>

#include <nlohmann/json.hpp>

#include "find.h"
#include "nwclient/bindery.h"
#include "nwclient/nwbindery.h"
#include "nwclient/text.h"
#include "zezur/names.h"

namespace zfind {

namespace {

using nwclient::bindery::object_line;

// The mode in bits 0-1 of nw_mode; a mode of no name shows as "-".
const char* mode_shown(uint8_t nw_mode) {
    const char* name = zezur::mode_name(nw_mode);
    return name ? name : "-";
}

constexpr unsigned kEveryFrame = (1u << std::size(nwclient::kFrameTypes)) - 1;

unsigned bit(nwclient::FrameType type) { return 1u << static_cast<unsigned>(type); }

// The frame type that bits 0-1 of etype select.
nwclient::FrameType nw_packet_frame(const Box& box) {
    switch (box.etype & 3) {
    case 2: return nwclient::FrameType::ethernet_ii;
    case 3: return nwclient::FrameType::ethernet_802_2;
    default: return nwclient::FrameType::ethernet_802_3;
    }
}

// The frame types heard, as IPX_FRAME spells them, the value that reaches
// the box: "ETHERNET_802.2", "ETHERNET_II,ETHERNET_802.2", or for a box
// heard in all four "any".
std::string frames_text(unsigned frames, const char* between) {
    if (frames == kEveryFrame) return "any";
    std::string s;
    for (nwclient::FrameType t : nwclient::kFrameTypes) {
        if (!(frames & bit(t))) continue;
        if (!s.empty()) s += between;
        s += nwclient::frame_type_name(t);
    }
    return s;
}

// A name from the wire as JSON can hold it: each byte a character of
// Latin-1, so that none is lost and the text stays valid UTF-8.
std::string latin1_to_utf8(std::string_view bytes) {
    std::string s;
    for (char c : bytes) {
        auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            s += c;
        } else {
            s += static_cast<char>(0xC0 | (b >> 6));
            s += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return s;
}

}  // namespace

void print_listing(const std::vector<Box>& boxes) {
    std::size_t width = 0;
    bool frames = false;
    for (const Box& b : boxes) {
        width = std::max(width, shown_name(b.name).size());
        frames = frames || b.frames != 0;
    }
    for (const Box& b : boxes) {
        // On Ethernet a last column: the frame types the box answered in.
        if (frames)
            std::printf("%-*s  %s  %-11s  %-8s  on %s\n", static_cast<int>(width),
                        shown_name(b.name).c_str(), nwclient::format_ipx_address(b.address).c_str(),
                        zezur::frame_name(b.etype), mode_shown(b.nw_mode),
                        frames_text(b.frames, ",").c_str());
        else
            std::printf("%-*s  %s  %-11s  %s\n", static_cast<int>(width),
                        shown_name(b.name).c_str(), nwclient::format_ipx_address(b.address).c_str(),
                        zezur::frame_name(b.etype), mode_shown(b.nw_mode));
    }
}

namespace {

// The boxes whose name the bindery could hold, by that name, in their order.
std::map<std::string, std::vector<const Box*>> claimants_by_name(const std::vector<Box>& boxes) {
    std::map<std::string, std::vector<const Box*>> named;
    for (const Box& b : boxes)
        if (bindery_fault(b.name).empty()) named[bindery_name(b.name)].push_back(&b);
    return named;
}

}  // namespace

std::vector<BinderyEntry> bindery_entries(const std::vector<Box>& boxes) {
    // The bindery holds one object of a name and type, and nothing tells
    // the box that has a right to a name from one that only claims it: of
    // boxes of one name, none is written, each with the others named.
    auto named = claimants_by_name(boxes);
    std::vector<BinderyEntry> entries;
    for (const Box& b : boxes) {
        BinderyEntry e{bindery_name(b.name), b.address, bindery_fault(b.name)};
        if (e.fault.empty() && named[e.name].size() > 1) {
            std::string others;
            for (const Box* c : named[e.name]) {
                if (c == &b) continue;
                others += (others.empty() ? "" : ", ") + nwclient::format_ipx_address(c->address);
            }
            e.fault = "machine name " + shown_name(b.name) + " is the box's at " + others + " too";
        }
        entries.push_back(std::move(e));
    }
    return entries;
}

std::vector<std::string> name_conflicts(const std::vector<Box>& boxes) {
    std::vector<std::string> lines;
    for (const auto& [name, claimants] : claimants_by_name(boxes)) {
        if (claimants.size() < 2) continue;
        std::string line = std::to_string(claimants.size()) + " boxes answer as " + name + ":";
        for (const Box* b : claimants)
            line += " " + shown_name(b->name) + " at " + nwclient::format_ipx_address(b->address);
        lines.push_back(line + "; none of them is written to a bindery");
    }
    return lines;
}

void print_bindery(const std::vector<Box>& boxes) {
    for (const BinderyEntry& e : bindery_entries(boxes)) {
        std::string address = nwclient::format_ipx_address(e.address);
        if (!e.fault.empty()) std::printf("# box at %s: %s\n", address.c_str(), e.fault.c_str());
        else std::printf("%s\n", object_line(e.name, OT_ZEZUR_BOX, &e.address).c_str());
    }
}

std::vector<std::string> frame_warnings(const std::vector<Box>& boxes, const Options& options) {
    std::vector<std::string> lines;
    for (const Box& b : boxes) {
        if (b.frames == 0) continue;
        std::string heard = frames_text(b.frames, " and ");
        if (options.client_frame && !(b.frames & bit(*options.client_frame))) {
            // What to set: the type it is heard in first, or auto.
            const char* reach = b.frame ? nwclient::frame_type_name(*b.frame) : heard.c_str();
            lines.push_back(shown_name(b.name) + " answers on " + heard + " only; set IPX_FRAME=" +
                            reach + " or auto");
        } else if (!(b.esearch & zezur::ESEARCH_AUTO) && !(b.frames & bit(nw_packet_frame(b)))) {
            // A box of a fixed search mode that speaks another type than its
            // setting: one written since its last reset.
            lines.push_back(shown_name(b.name) + " answers on " + heard +
                            ", not on its nw_packet " + zezur::frame_name(b.etype));
        }
    }
    return lines;
}

std::string box_json(const Box& b, const BinderyEntry& e, const char* event) {
    nlohmann::ordered_json frames = nlohmann::ordered_json::array();
    for (nwclient::FrameType t : nwclient::kFrameTypes)
        if (b.frames & bit(t)) frames.push_back(nwclient::frame_type_name(t));
    const char* mode = mode_shown(b.nw_mode);
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    if (event) o["event"] = event;
    // A box the bindery cannot hold, its name's own fault or one it shares
    // with another box, has no name, and says why.
    o["name"] = e.fault.empty() ? nlohmann::ordered_json(latin1_to_utf8(e.name))
                                : nlohmann::ordered_json(nullptr);
    o["fault"] = e.fault.empty() ? nlohmann::ordered_json(nullptr)
                                 : nlohmann::ordered_json(latin1_to_utf8(e.fault));
    o["machine_name"] = latin1_to_utf8(b.name);
    o["address"] = nwclient::format_ipx_address(b.address);
    o["frame"] = b.frame ? nlohmann::ordered_json(nwclient::frame_type_name(*b.frame))
                         : nlohmann::ordered_json(nullptr);
    o["frames"] = frames;
    o["nw_packet"] = zezur::frame_name(b.etype);
    o["nw_search_mode"] = zezur::search_name(b.esearch);
    o["mode"] = mode[0] == '-' ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(mode);
    // Every character past ASCII escaped: the output is ASCII, valid JSON
    // whatever a box calls itself.
    return o.dump(-1, ' ', true);
}

void print_json(const std::vector<Box>& boxes) {
    // The array as a reader takes it, one box a line; "[]" for none.
    const std::vector<BinderyEntry> entries = bindery_entries(boxes);
    std::fputs("[", stdout);
    for (std::size_t i = 0; i < boxes.size(); ++i)
        std::printf("%s\n  %s", i ? "," : "", box_json(boxes[i], entries[i], nullptr).c_str());
    std::fputs(boxes.empty() ? "]\n" : "\n]\n", stdout);
}

std::string listing_line(const Box& b) {
    std::string line = shown_name(b.name) + "  " + nwclient::format_ipx_address(b.address) + "  " +
                       zezur::frame_name(b.etype) + "  " + mode_shown(b.nw_mode);
    if (b.frames) line += "  on " + frames_text(b.frames, ",");
    return line;
}

}  // namespace zfind
