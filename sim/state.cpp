// The state file: each box's settings records as the lab file holds them,
// {"boxes": {"NAME": {"network": {...}, "pserver": {...}}, ...}}, so that
// a restart brings every box up with the settings it acknowledged last.
#include "state.h"

#include "lab_reader.h"
#include "nwclient/text.h"

namespace sim {

namespace {

// Printable ASCII, 0x20 to 0x7E, stays a plain string. One byte outside that range, such as 0xE9,
// turns the whole name into {"hex": ...}, since JSON text is Unicode and could not carry arbitrary
// bytes unchanged. An empty name stays a string.
json name_json(const Name& n) {
    bool plain = true;
    for (unsigned char c : n)
        if (c < 0x20 || c > 0x7E) plain = false;
    if (plain) return n;
    return json{{"hex", nwclient::hex_text(reinterpret_cast<const uint8_t*>(n.data()), n.size())}};
}

std::string quad_text(const uint8_t* q) {
    return std::to_string(q[0]) + "." + std::to_string(q[1]) + "." + std::to_string(q[2]) +
           "." + std::to_string(q[3]);
}

}  // namespace

std::string state_entry(const BoxConfig& b) {
    const NetworkRecord& n = b.settings.network;
    const PserverRecord& p = b.settings.pserver;
    json gateway = json::array();
    // The four gateways lie back to back, 4 bytes each, so the third (i = 2) starts at byte 8.
    for (int i = 0; i < 4; ++i) gateway.push_back(quad_text(&n.gateway[4 * i]));
    json fservers = json::array();
    for (const auto& s : p.fservers) fservers.push_back(name_json(s));
    json entry = {
        {"network",
         {{"netmask", quad_text(n.netmask.data())},
          {"gateway", gateway},
          {"ftp_password", n.ftp_password},
          {"machine_name", name_json(n.machine_name)},
          {"portname", name_json(n.portname)},
          {"nw_search_mode", n.search_mode},
          {"nw_packet", n.frame_type},
          {"nw_timeout", n.timeout},
          {"nw_mode", n.nw_mode},
          {"nw_job_wait", n.job_wait},
          {"nw_packet_num", n.packet_num}}},
        {"pserver",
         {{"login_fservers", fservers},
          {"polltime", p.polltime},
          {"portname", name_json(p.portname)},
          {"psname", name_json(p.psname)}}},
    };
    // The name goes through dump() as well, so that a quote or backslash in it is escaped.
    return json(b.name).dump() + ": " + entry.dump();
}

std::string state_text(const std::vector<std::string>& entries) {
    std::string text = "{\"boxes\": {\n";
    for (size_t i = 0; i < entries.size(); ++i) {
        text += entries[i];
        // JSON allows no comma after the last entry. With no entries at all the text is still a
        // valid, empty "boxes" object.
        text += i + 1 < entries.size() ? ",\n" : "\n";
    }
    return text + "}}\n";
}

// Boxes are updated in place, one after the other: when an entry fails, the boxes ahead of it in
// the vector already have their new settings.
nwclient::Status apply_state(const std::string& path, const std::string& text,
                        std::vector<BoxConfig>& boxes) {
    json j;
    if (nwclient::Status s = parse_json(path, text, &j); !s.ok()) return s;
    try {
        Fields top(j, "");
        const json* all = top.get("boxes");
        top.done();
        if (!all || !all->is_object()) throw LabError{"boxes", "expected an object of boxes"};
        for (BoxConfig& b : boxes) {
            auto it = all->find(b.name);
            // A box the file does not name keeps the settings it came with.
            if (it == all->end()) continue;
            std::string place = child("boxes", b.name);
            // Both records are read into a copy, so an error in either leaves this box's settings
            // whole.
            BoxSettings s = b.settings;
            Fields f(*it, place);
            if (const json* v = f.get("network")) read_network(*v, f.place("network"), s.network);
            if (const json* v = f.get("pserver")) read_pserver(*v, f.place("pserver"), s.pserver);
            f.done();
            b.settings = s;
        }
        return {};
    } catch (const LabError& e) {
        return nwclient::Status::failure(e.text(path));
    }
}

}  // namespace sim
