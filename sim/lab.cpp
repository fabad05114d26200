// Reading the lab file. Every value is checked where it is read, and the
// first one that does not fit refuses the whole file with its place, so that
// a typo never turns into a box that quietly behaves otherwise.
#include "lab.h"
#include "lab_reader.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <nlohmann/json.hpp>

#include "nwclient/bindery.h"
#include "nwclient/diag.h"
#include "nwclient/file.h"
#include "nwclient/text.h"
#include "owners.h"
#include "zezur/names.h"
#include "zezur/protocol.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>
#include <sstream>

namespace sim {

// An entry for the function itself replaces the one for all functions whole; the two are not
// merged. Null means no fault. The pointer leads into the faults map, so it is good only as long
// as that entry is.
const Misbehaviour* BoxConfig::fault(int function) const {
    auto it = faults.find(function);
    if (it == faults.end()) it = faults.find(kAllFunctions);
    return it == faults.end() ? nullptr : &it->second;
}

// Every value but 2 and 3, unknown ones included, falls to 802.3, so each byte the record can hold
// has a frame type.
nwclient::FrameType frame_of_nw_packet(uint8_t nw_packet) {
    switch (nw_packet) {
    case 2: return nwclient::FrameType::ethernet_ii;
    case 3: return nwclient::FrameType::ethernet_802_2;
    default: return nwclient::FrameType::ethernet_802_3;
    }
}

// One fault with other_node is enough, whichever function it belongs to.
bool BoxConfig::needs_second_node() const {
    for (const auto& [code, f] : faults)
        if (f.other_node) return true;
    return false;
}

namespace {

// Exactly 2 * n hex digits into n bytes.
bool parse_hex(const std::string& s, uint8_t* out, size_t n) {
    return nwclient::hex_bytes(std::string_view(s), out, n);
}

// A number as a JSON integer, or as a string in decimal or 0x hex.
uint64_t number(const json& v, const std::string& place, uint64_t lo, uint64_t hi) {
    // One message serves every way to fail, so a wrong kind, unreadable digits and a value out of
    // range all tell the range wanted.
    std::string why = "expected a number " + std::to_string(lo) + " to " + std::to_string(hi);
    uint64_t n = 0;
    // The JSON library keeps a parsed number without a sign as unsigned, so the integer branch
    // after this one catches the negatives. Fractions reach the last branch.
    if (v.is_number_unsigned()) {
        n = v.get<uint64_t>();
    } else if (v.is_number_integer()) {
        throw LabError{place, why};
    } else if (v.is_string()) {
        std::string s = v.get<std::string>();
        // "0x1F" is read as hex 1F, 31. A bare "0x" is too short to count as hex and goes to the
        // decimal reader with its x.
        bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
        std::string_view digits = std::string_view(s).substr(hex ? 2 : 0);
        bool read = hex ? nwclient::parse_hex(digits, UINT64_MAX, &n)
                        : nwclient::parse_decimal(digits, UINT64_MAX, &n);
        if (!read) throw LabError{place, why};
    } else {
        throw LabError{place, why};
    }
    // Callers narrow the result to smaller types, and rely on this check with a hi that fits the
    // type.
    if (n < lo || n > hi) throw LabError{place, why};
    return n;
}

bool boolean(const json& v, const std::string& place) {
    if (!v.is_boolean()) throw LabError{place, "expected true or false"};
    return v.get<bool>();
}

// A name: a string, taken as its bytes, or {"hex": "..."} for bytes that a
// JSON string cannot carry.
Name name(const json& v, const std::string& place, size_t max) {
    Name n;
    if (v.is_string()) {
        // The bytes are UTF-8, so the limit below counts bytes and not characters: an é takes two.
        n = v.get<std::string>();
    } else if (v.is_object()) {
        Fields f(v, place);
        const json* h = f.get("hex");
        f.done();
        if (!h || !h->is_string()) throw LabError{place, "expected {\"hex\": \"...\"}"};
        std::string s = h->get<std::string>();
        // Half as many bytes as digits: "414200" gives three bytes, the last a NUL. An odd count
        // is refused before the digits are read.
        n.resize(s.size() / 2);
        if (s.size() % 2 || !parse_hex(s, reinterpret_cast<uint8_t*>(n.data()), n.size()))
            throw LabError{child(place, "hex"), "expected pairs of hex digits"};
    } else {
        throw LabError{place, "expected a name"};
    }
    if (n.size() > max)
        throw LabError{place, "longer than " + std::to_string(max) + " bytes"};
    return n;
}

WireAddress address(const json& v, const std::string& place) {
    const char* why = "expected an address network:node:socket in hex (8:12:4 digits)";
    if (!v.is_string()) throw LabError{place, why};
    // The text has to parse as a whole; a is returned only once it has.
    WireAddress a{};
    if (!nwclient::parse_ipx_address(v.get<std::string>(), &a)) throw LabError{place, why};
    return a;
}

// Four bytes: a dotted IPv4 address or 8 hex digits.
std::array<uint8_t, 4> quad(const json& v, const std::string& place) {
    const char* why = "expected an IPv4 address or 8 hex digits";
    if (!v.is_string()) throw LabError{place, why};
    std::string s = v.get<std::string>();
    std::array<uint8_t, 4> q{};
    if (parse_hex(s, q.data(), 4)) return q;
    // Only the strict dotted form: four decimal numbers, nothing around them.
    in_addr ip;
    if (inet_pton(AF_INET, s.c_str(), &ip) != 1) throw LabError{place, why};
    std::memcpy(q.data(), &ip, q.size());
    return q;
}

// A node: 12 hex digits, pairs optionally apart by colons.
Node node(const json& v, const std::string& place) {
    const char* why = "expected a node of 12 hex digits (02005a000001 or 02:00:5a:00:00:01)";
    if (!v.is_string()) throw LabError{place, why};
    std::string s = v.get<std::string>();
    // 17 characters are 12 digits and 5 colons, which must stand at positions 2, 5, 8, 11 and 14.
    // A colon anywhere else leaves too few digits after the erase, and the hex read refuses it.
    if (s.size() == 17) {
        for (size_t i = 2; i < s.size(); i += 3)
            if (s[i] != ':') throw LabError{place, why};
        std::erase(s, ':');
    }
    Node n{};
    if (!parse_hex(s, n.data(), n.size())) throw LabError{place, why};
    // The lowest bit of an Ethernet address's first byte marks a group: 01 is refused, 02 passes.
    if (n[0] & 1) throw LabError{place, "a node is no group address (the first byte is even)"};
    return n;
}

nwclient::FrameType frame(const json& v, const std::string& place) {
    const char* why = "expected ETHERNET_II, ETHERNET_802.3, ETHERNET_802.2 or ETHERNET_SNAP";
    if (!v.is_string()) throw LabError{place, why};
    auto type = nwclient::frame_type_named(v.get<std::string>());
    if (!type) throw LabError{place, why};
    return *type;
}

// A missing key leaves out as it was, so the defaults are whatever the caller put there before. hi
// must fit T, for the cast does not check.
template <class T>
void take(Fields& f, const std::string& key, T& out, uint64_t lo, uint64_t hi) {
    if (const json* v = f.get(key)) out = static_cast<T>(number(*v, f.place(key), lo, hi));
}

// Like take(), keeps the present value when the key is missing. The limit is in bytes.
void take_name(Fields& f, const std::string& key, Name& out, size_t max = 48) {
    if (const json* v = f.get(key)) out = name(*v, f.place(key), max);
}

}  // namespace

// Lays the given keys over a record that already holds values; keys that are missing keep theirs.
// read_box relies on this to put its defaults in first.
void read_network(const json& j, const std::string& place, NetworkRecord& n) {
    Fields f(j, place);
    if (const json* v = f.get("netmask")) n.netmask = quad(*v, f.place("netmask"));
    if (const json* v = f.get("gateway")) {
        if (!v->is_array() || v->size() > 4)
            throw LabError{f.place("gateway"), "expected a list of at most 4 addresses"};
        // A given list replaces the old one whole: one address leaves the other three slots zero.
        n.gateway.fill(0);
        for (size_t i = 0; i < v->size(); ++i) {
            auto q = quad((*v)[i], child(f.place("gateway"), i));
            // Address i takes the bytes from 4 * i on, so the second one fills bytes 4 to 7. The
            // limit of four above keeps this inside the array.
            std::copy(q.begin(), q.end(), n.gateway.begin() + 4 * static_cast<long>(i));
        }
    }
    take(f, "ftp_password", n.ftp_password, 0, 255);
    take_name(f, "machine_name", n.machine_name);
    take_name(f, "portname", n.portname);
    take(f, "nw_search_mode", n.search_mode, 0, 255);
    take(f, "nw_packet", n.frame_type, 0, 255);
    take(f, "nw_timeout", n.timeout, 0, 65535);
    take(f, "nw_mode", n.nw_mode, 0, 255);
    take(f, "nw_job_wait", n.job_wait, 0, 65535);
    take(f, "nw_packet_num", n.packet_num, 0, 65535);
    f.done();
}

// Overlays its record in the same way as read_network.
void read_pserver(const json& j, const std::string& place, PserverRecord& p) {
    Fields f(j, place);
    if (const json* v = f.get("login_fservers")) {
        if (!v->is_array() || v->size() > 8)
            throw LabError{f.place("login_fservers"), "expected a list of at most 8 names"};
        // All names are cleared first, so a list shorter than the old one leaves none of the old
        // names behind.
        for (auto& s : p.fservers) s.clear();
        for (size_t i = 0; i < v->size(); ++i)
            p.fservers[i] = name((*v)[i], child(f.place("login_fservers"), i), 48);
    }
    take(f, "polltime", p.polltime, 0, 65535);
    take_name(f, "portname", p.portname);
    take_name(f, "psname", p.psname);
    f.done();
}

namespace {

PortRecord read_port(const json& j, const std::string& place, size_t index,
                     const std::string& box) {
    PortRecord r;
    // Port names count from 1 and numbers from 0: the first port of box LAB is LAB_P1 with number
    // 0. A long box name is cut so that the result has at most 47 bytes, which can cost the
    // suffix. The cast below is exact, since read_box allows no more than 64 ports.
    r.name = (box + "_P" + std::to_string(index + 1)).substr(0, 47);
    r.number = static_cast<uint8_t>(index);
    Fields f(j, place);
    // The defaults above are in place by now, so a port given as an empty object is complete.
    take_name(f, "name", r.name);
    take(f, "number", r.number, 0, 255);
    take_name(f, "owner", r.owner);
    if (const json* v = f.get("owner_address")) r.owner_address = address(*v, f.place("owner_address"));
    take(f, "status", r.status, 0, 65535);
    f.done();
    return r;
}

Queue read_queue(const json& j, const std::string& place) {
    Queue q;
    Fields f(j, place);
    if (const json* v = f.get("printing")) q.printing = static_cast<uint8_t>(number(*v, f.place("printing"), 0, 255));
    take(f, "forced_port", q.forced_port, 0, 255);
    if (const json* v = f.get("jobs")) {
        if (!v->is_array()) throw LabError{f.place("jobs"), "expected a list of jobs"};
        // Jobs keep the order of the list, and each has its own place, so an error names the job
        // it is in.
        for (size_t i = 0; i < v->size(); ++i) {
            Fields jf((*v)[i], child(f.place("jobs"), i));
            Job job;
            // Both this key and "flags" write job.flags. "flags" is read second, so it wins when
            // both are given.
            take(jf, "port", job.flags, 0, 1);
            take(jf, "flags", job.flags, 0, 255);
            take_name(jf, "owner", job.owner, 8);
            take(jf, "size", job.size, 0, 0xFFFFFFFFu);
            jf.done();
            q.jobs.push_back(job);
        }
    }
    f.done();
    return q;
}

Version read_version(const json& v, const std::string& place) {
    if (!v.is_array() || v.size() != 4)
        throw LabError{place, "expected [byte, byte, word, word]"};
    // The first two entries become bytes and the last two words: [1, 2, 300, 4] gives bytes 1, 2
    // and words 300, 4. Hence the i + 2, in the value and in its place alike.
    Version r;
    for (size_t i = 0; i < 2; ++i) r.bytes[i] = static_cast<uint8_t>(number(v[i], child(place, i), 0, 255));
    for (size_t i = 0; i < 2; ++i) r.words[i] = static_cast<uint16_t>(number(v[i + 2], child(place, i + 2), 0, 65535));
    return r;
}

// The lab names a function as the protocol does, and two keys of its own:
// the page request, and every function at once.
const std::map<std::string, int>& function_names() {
    // Built once, at the first call, and shared from then on.
    static const std::map<std::string, int> names = [] {
        std::map<std::string, int> m{{"page", kPageRequest}, {"all", kAllFunctions}};
        for (const zezur::VspFunction& f : zezur::VSP_FUNCTIONS) m[f.name] = f.code;
        return m;
    }();
    return names;
}

int fault_key(const std::string& key, const std::string& place) {
    auto& names = function_names();
    // Names go first, then codes. A code needs exactly two digits after 0x: "0x0A" is 10, while
    // "0x1" is refused.
    if (auto it = names.find(key); it != names.end()) return it->second;
    uint8_t code;
    if (key.size() == 4 && key[0] == '0' && (key[1] == 'x' || key[1] == 'X') &&
        parse_hex(key.substr(2), &code, 1))
        return code;
    throw LabError{place, "not a function: a name such as \"status\" or a code such as \"0x01\""};
}

// Every key is optional, and each one left out keeps what Misbehaviour starts with. The ranges
// refuse values that make no sense, such as a split of 0.
Misbehaviour read_fault(const json& j, const std::string& place) {
    Misbehaviour x;
    Fields f(j, place);
    if (const json* v = f.get("silent")) x.silent = boolean(*v, f.place("silent"));
    take(f, "delay", x.delay, 0, 10000000);
    take(f, "gap", x.gap, 0, 10000000);
    if (const json* v = f.get("packets")) x.packets = static_cast<uint32_t>(number(*v, f.place("packets"), 0, 100000));
    if (const json* v = f.get("no_close")) x.no_close = boolean(*v, f.place("no_close"));
    take(f, "surplus", x.surplus, 0, 1000);
    if (const json* v = f.get("result")) x.result = static_cast<uint8_t>(number(*v, f.place("result"), 0, 255));
    if (const json* v = f.get("length")) x.length = static_cast<uint32_t>(number(*v, f.place("length"), 0, 546));
    take(f, "split", x.split, 1, 546);
    if (const json* v = f.get("other_node")) x.other_node = boolean(*v, f.place("other_node"));
    if (const json* v = f.get("name_byte")) x.name_byte = static_cast<uint8_t>(number(*v, f.place("name_byte"), 0, 255));
    take(f, "ignore_first", x.ignore_first, 0, 1000000000);
    take(f, "drop_every", x.drop_every, 2, 1000000000);
    if (const json* v = f.get("answer_first")) x.answer_first = static_cast<uint32_t>(number(*v, f.place("answer_first"), 0, 1000000000));
    f.done();
    return x;
}

// A bindery name: what the bindery file can hold in one blank-separated field.
std::string bindery_name(const json& v, const std::string& place) {
    if (!v.is_string()) throw LabError{place, "expected a name"};
    std::string s = v.get<std::string>();
    // name_fault gives null for a good name, otherwise the end of the sentence that says what is
    // wrong with it.
    if (const char* fault = nwclient::bindery::name_fault(s))
        throw LabError{place, std::string("a bindery name ") + fault};
    return s;
}

// The name of what listens, a box or the file server: a bindery name, and
// no '/', for "NAME/2" names a box's second node in the log and the
// listening lines.
std::string listener_name(Fields& f, const std::string& what) {
    // Takes the reader and not a value, because a missing name has to be reported at the place of
    // the whole object.
    const json* n = f.get("name");
    if (!n) throw LabError{f.place(), "a " + what + " needs a \"name\""};
    std::string name = bindery_name(*n, f.place("name"));
    if (name.find('/') != std::string::npos)
        throw LabError{f.place("name"), "a " + what + " name holds no /"};
    return name;
}

// The order of reading matters here: the name supplies the ports' names, the first port supplies
// the network record's port name, and the network record supplies the print server's. Each default
// must be set before the section that may override it is read.
BoxConfig read_box(const json& j, const std::string& place) {
    BoxConfig b;
    Fields f(j, place);
    b.name = listener_name(f, "box");
    take(f, "udp_port", b.udp_port, 0, 65535);
    if (const json* v = f.get("node")) b.node = node(*v, f.place("node"));
    if (const json* v = f.get("frame")) b.frame = frame(*v, f.place("frame"));
    if (const json* v = f.get("bindery")) {
        // Anything but a string becomes an empty one, which matches none of the three words and so
        // gets the same message.
        std::string s = v->is_string() ? v->get<std::string>() : "";
        if (s == "address") b.listing = Listing::address;
        else if (s == "noaddress") b.listing = Listing::noaddress;
        else if (s == "none") b.listing = Listing::none;
        else throw LabError{f.place("bindery"), "expected \"address\", \"noaddress\" or \"none\""};
    }
    if (const json* v = f.get("ports")) {
        // An empty list is allowed and means a box without ports, unlike a missing key, which
        // gives it one port.
        if (!v->is_array() || v->size() > 64)
            throw LabError{f.place("ports"), "expected a list of at most 64 ports"};
        for (size_t i = 0; i < v->size(); ++i)
            b.ports.push_back(read_port((*v)[i], child(f.place("ports"), i), i, b.name));
    } else {
        // Reading an empty object yields the first port with all its defaults, by the same path as
        // a given one.
        b.ports.push_back(read_port(json::object(), f.place("ports"), 0, b.name));
    }
    NetworkRecord& net = b.settings.network;
    net.machine_name = b.name;
    // Without a port there is no name to take over, and the record keeps its own default.
    if (!b.ports.empty()) net.portname = b.ports[0].name;
    if (const json* v = f.get("network")) read_network(*v, f.place("network"), net);
    PserverRecord& ps = b.settings.pserver;
    // Copied after "network" was read, so a port name given there carries over to the print server
    // unless "pserver" names another.
    ps.portname = net.portname;
    ps.psname = b.name;
    if (const json* v = f.get("pserver")) read_pserver(*v, f.place("pserver"), ps);
    if (const json* v = f.get("version")) b.version = read_version(*v, f.place("version"));
    if (const json* v = f.get("queue")) b.queue = read_queue(*v, f.place("queue"));
    take(f, "reboot_ticks", b.reboot_ticks, 0, 10000000);
    if (const json* v = f.get("silent")) b.silent = boolean(*v, f.place("silent"));
    if (const json* v = f.get("faults")) {
        if (!v->is_object()) throw LabError{f.place("faults"), "expected an object of functions"};
        for (const auto& item : v->items()) {
            std::string p = child(f.place("faults"), item.key());
            // Faults are kept by function code. If a name and a hex code mean the same function,
            // the one read later replaces the other.
            b.faults[fault_key(item.key(), p)] = read_fault(item.value(), p);
        }
    }
    f.done();
    return b;
}

BinderyObject read_object(const json& j, const std::string& place) {
    BinderyObject o;
    Fields f(j, place);
    const json* n = f.get("name");
    if (!n) throw LabError{place, "an object needs a \"name\""};
    o.name = bindery_name(*n, f.place("name"));
    // kAnyType itself is excluded, so no object can carry the value that stands for any type.
    take(f, "type", o.type, 0, nwclient::bindery::kAnyType - 1);
    if (const json* v = f.get("address")) o.address = address(*v, f.place("address"));
    f.done();
    return o;
}

// A user's password hash: 32 hex digits, as zezur-sim --hash-password
// makes them for the user's object ID.
std::array<uint8_t, 16> password_hash(const json& v, const std::string& place) {
    // The digits must fill all 16 bytes exactly; a shorter or longer string is refused.
    std::array<uint8_t, 16> h{};
    if (!v.is_string() || !parse_hex(v.get<std::string>(), h.data(), h.size()))
        throw LabError{place, "expected the password's hash, 32 hex digits (zezur-sim --hash-password)"};
    return h;
}

UserConfig read_user(const json& j, const std::string& place, size_t index) {
    UserConfig u;
    Fields f(j, place);
    const json* n = f.get("name");
    if (!n) throw LabError{place, "a user needs a \"name\""};
    u.name = bindery_name(*n, f.place("name"));
    // Users without an "id" are numbered by their place in the list: the first is 1, the third 3.
    // The stored hash depends on the ID, so moving such a user in the list makes the hash useless.
    u.id = static_cast<uint32_t>(index + 1);
    // IDs stay below kFirstObjectId because FileServer numbers its other objects from there
    // upwards; a user could otherwise share an ID with one, and a scan resumes by ID.
    take(f, "id", u.id, 1, kFirstObjectId - 1);
    if (const json* v = f.get("password_hash")) u.password_hash = password_hash(*v, f.place("password_hash"));
    // Asked for only to refuse it, with a message that says what to give instead.
    if (f.get("password"))
        throw LabError{f.place("password"),
                       "a password is never kept in clear: give its \"password_hash\" "
                       "(zezur-sim --hash-password ID)"};
    // FileServer::readable uses the low nibble: 3 for the supervisor, 1 for the others. A "level"
    // in the file overrides either one.
    u.level = u.name == "SUPERVISOR" ? 0x33 : 0x11;
    take(f, "level", u.level, 0, 255);
    if (const json* v = f.get("disabled")) u.disabled = boolean(*v, f.place("disabled"));
    // 0 is a valid value and means an expired password: FileServer::login refuses it at the first
    // right attempt.
    if (const json* v = f.get("grace_logins"))
        u.grace_logins = static_cast<uint32_t>(number(*v, f.place("grace_logins"), 0, 1000000));
    f.done();
    return u;
}

ServerFaults read_server_faults(const json& j, const std::string& place) {
    ServerFaults x;
    Fields f(j, place);
    if (const json* v = f.get("silent")) x.silent = boolean(*v, f.place("silent"));
    take(f, "delay", x.delay, 0, 10000000);
    take(f, "busy", x.busy, 0, 1000000);
    // At least 2, since 1 would lose every request, which "silent" does already.
    take(f, "drop_every", x.drop_every, 2, 1000000000);
    take(f, "status", x.status, 0, 255);
    f.done();
    return x;
}

FileServerConfig read_file_server(const json& j, const std::string& place) {
    FileServerConfig s;
    Fields f(j, place);
    s.name = listener_name(f, "file server");
    take(f, "udp_port", s.udp_port, 0, 65535);
    if (const json* v = f.get("node")) s.node = node(*v, f.place("node"));
    if (const json* v = f.get("frame")) s.frame = frame(*v, f.place("frame"));
    if (const json* v = f.get("users")) {
        if (!v->is_array() || v->size() > 1000)
            throw LabError{f.place("users"), "expected a list of at most 1000 users"};
        // These catch clashes among the users; read_lab later compares the names with the boxes
        // and objects.
        std::set<std::string> names;
        std::set<uint32_t> ids;
        for (size_t i = 0; i < v->size(); ++i) {
            std::string at = child(f.place("users"), i);
            UserConfig u = read_user((*v)[i], at, i);
            if (!names.insert(u.name).second)
                throw LabError{child(at, "name"), "a second user named " + u.name};
            // A default ID can clash with a given one: if the first user sets "id" to 2 and the
            // second sets none, the second also gets 2 and is refused.
            if (!ids.insert(u.id).second)
                throw LabError{child(at, "id"), "a second user with that ID"};
            s.users.push_back(std::move(u));
        }
    }
    if (const json* v = f.get("plain_login")) s.plain_login = boolean(*v, f.place("plain_login"));
    // 0 turns the lockout off.
    take(f, "lockout", s.lockout, 0, 1000000);
    take(f, "sap_ticks", s.sap_ticks, 1, 10000000);
    // Connection numbers are 16 bits and start at 1, so the limit stays within them. It is at
    // least 1 because a full server has to have a connection it can give up.
    take(f, "max_connections", s.max_connections, 1, 65534);
    if (const json* v = f.get("faults")) s.faults = read_server_faults(*v, f.place("faults"));
    f.done();
    return s;
}

RouterConfig read_router(const json& j, const std::string& place) {
    RouterConfig r;
    Fields f(j, place);
    if (const json* v = f.get("node")) r.node = node(*v, f.place("node"));
    const json* n = f.get("network");
    if (!n) throw LabError{place, "a router needs the \"network\" it leads to"};
    const char* why = "expected 8 hex digits, neither 00000000 nor FFFFFFFF";
    // The digits are read first, so the two comparisons after it look at a complete network
    // number.
    if (!n->is_string() || !parse_hex(n->get<std::string>(), r.network.data(), 4) ||
        r.network == std::array<uint8_t, 4>{} ||
        r.network == std::array<uint8_t, 4>{0xFF, 0xFF, 0xFF, 0xFF})
        throw LabError{f.place("network"), why};
    take(f, "hops", r.hops, 1, 16);
    take(f, "ticks", r.ticks, 1, 65535);
    if (const json* v = f.get("frame")) r.frame = frame(*v, f.place("frame"));
    if (const json* v = f.get("boxes")) {
        if (!v->is_array()) throw LabError{f.place("boxes"), "expected a list of box names"};
        // Only the spelling of the names is checked here; read_lab looks up the boxes, which it
        // has read by then.
        for (size_t i = 0; i < v->size(); ++i)
            r.boxes.push_back(bindery_name((*v)[i], child(f.place("boxes"), i)));
    }
    f.done();
    return r;
}

// Sections are read in the order in which they depend on each other: routers refer to boxes, and
// the file server's names are compared with those of all boxes and objects. The set of names is
// shared by these sections, so a name is used once in the whole lab.
LabConfig read_lab(const json& j) {
    LabConfig lab;
    Fields f(j, "");
    const json* boxes = f.get("boxes");
    if (!boxes || !boxes->is_array())
        throw LabError{"boxes", "a lab needs a list of boxes"};
    std::set<std::string> names;
    std::set<uint16_t> ports;
    for (size_t i = 0; i < boxes->size(); ++i) {
        std::string place = child("boxes", i);
        BoxConfig b = read_box((*boxes)[i], place);
        if (!names.insert(b.name).second)
            throw LabError{child(place, "name"), "a second box named " + b.name};
        // Port 0 is left out of the check, so several boxes may have it.
        if (b.udp_port && !ports.insert(b.udp_port).second)
            throw LabError{child(place, "udp_port"), "a second box on port " + std::to_string(b.udp_port)};
        lab.boxes.push_back(std::move(b));
    }
    if (const json* v = f.get("bindery")) {
        if (!v->is_array()) throw LabError{"bindery", "expected a list of objects"};
        for (size_t i = 0; i < v->size(); ++i) {
            std::string place = child("bindery", i);
            BinderyObject o = read_object((*v)[i], place);
            // The type plays no part: an object may not take a box's name even if their types
            // differ.
            if (!names.insert(o.name).second)
                throw LabError{child(place, "name"), "a second object named " + o.name};
            lab.objects.push_back(std::move(o));
        }
    }
    if (const json* v = f.get("routers")) {
        if (!v->is_array()) throw LabError{"routers", "expected a list of routers"};
        std::set<std::array<uint8_t, 4>> networks;
        for (size_t i = 0; i < v->size(); ++i) {
            std::string place = child("routers", i);
            RouterConfig r = read_router((*v)[i], place);
            if (!networks.insert(r.network).second)
                throw LabError{child(place, "network"), "a second router to that network"};
            for (size_t k = 0; k < r.boxes.size(); ++k) {
                std::string at = child(child(place, "boxes"), k);
                auto box = std::find_if(lab.boxes.begin(), lab.boxes.end(),
                                        [&](const BoxConfig& b) { return b.name == r.boxes[k]; });
                if (box == lab.boxes.end()) throw LabError{at, "no box named " + r.boxes[k]};
                // A router index of 0 or more means the box is taken. This also refuses a box
                // listed twice by the same router.
                if (box->router >= 0) throw LabError{at, r.boxes[k] + " is behind another router"};
                // The router is appended at the end of this same pass, so i will be its index in
                // lab.routers.
                box->router = static_cast<long>(i);
            }
            lab.routers.push_back(std::move(r));
        }
    }
    if (const json* v = f.get("file_server")) {
        lab.file_server = read_file_server(*v, "file_server");
        if (!names.insert(lab.file_server->name).second)
            throw LabError{"file_server.name", "a second object named " + lab.file_server->name};
        // A user may not share a name with the server either, since that was added to the set just
        // before.
        for (size_t i = 0; i < lab.file_server->users.size(); ++i)
            if (names.count(lab.file_server->users[i].name))
                throw LabError{child(child("file_server.users", i), "name"),
                               "a box or object is named " + lab.file_server->users[i].name};
        // The file server listens beside the boxes, so it may not have a port one of them has; 0
        // is again exempt.
        if (lab.file_server->udp_port && ports.count(lab.file_server->udp_port))
            throw LabError{"file_server.udp_port", "a box is on that port"};
    }
    f.done();
    return lab;
}

// The line and column of a byte offset, for syntax errors.
std::string line_column(const std::string& text, size_t offset) {
    size_t line = 1, col = 1;
    for (size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') { ++line; col = 1; } else { ++col; }
    }
    return "line " + std::to_string(line) + " column " + std::to_string(col);
}

}  // namespace

nwclient::Status parse_json(const std::string& path, const std::string& text, json* out) {
    try {
        *out = json::parse(text);
        return {};
    } catch (const json::parse_error& e) {
        // nlohmann's message names the line and column itself when it can.
        std::string what = e.what();
        // The library puts its own exception tag before these words; cutting after them leaves a
        // message that starts with the line and column.
        const std::string at = "parse error at ";
        if (auto p = what.find(at); p != std::string::npos)
            return nwclient::Status::failure(path + ": " + what.substr(p + at.size()));
        // The library counts bytes from 1, hence the step back; 0 is kept as it is, to avoid
        // wrapping.
        return nwclient::Status::failure(path + ": " + line_column(text, e.byte ? e.byte - 1 : 0) + ": " +
                                    what);
    }
}

// Reads, parses and checks in turn, and stops at the first failure. *lab is assigned only after
// read_lab has returned, so a refused file leaves the caller's configuration untouched.
nwclient::Status load_lab(const std::string& path, LabConfig* lab) {
    std::string text;
    if (nwclient::Status s = nwclient::read_regular_file(path, &text); !s.ok()) return s;
    json j;
    if (nwclient::Status s = parse_json(path, text, &j); !s.ok()) return s;
    try {
        *lab = read_lab(j);
        return {};
    } catch (const LabError& e) {
        // The error knows only its place inside the file; the path is added here.
        return nwclient::Status::failure(e.text(path));
    }
}

}  // namespace sim
