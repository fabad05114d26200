// The boxes reached through the shared layer's one endpoint, one box and
// one exchange at a time, as the console reaches its box: each request
// waits for its reply, or for the console's limit, before the next goes.
#include "box_io.h"

#include <cstdio>
#include <cstring>
#include <map>

#include "ipx/access.h"
#include "ipx/ipx.h"
#include "nwclient/nwbindery.h"

namespace zconfig {

namespace {

bool endpoint_open = false;

// The pieces of one record that are taken, at most.
constexpr int kMaxPieces = 64;

// Each box's address, read from the bindery once a run.
std::map<std::string, IPXAddress> addresses;

bool address_of(const std::string& box, IPXAddress* out) {
    if (auto it = addresses.find(box); it != addresses.end()) {
        *out = it->second;
        return true;
    }
    if (box.size() >= static_cast<std::size_t>(NAME_SIZE) || lookup_box(box.c_str(), out) != 0)
        return false;
    addresses[box] = *out;
    return true;
}

// One request to the box, its first reply packet into rbuffer: the length
// taken, -1 when the box stayed silent, -2 when the packet was unreadable.
int exchange(const IPXAddress& box, const uint8_t* request, uint16_t length) {
    std::memcpy(sbuffer, request, length);
    ipx_send_request(sbuffer, length, &box);
    if (ipx_wait(REPLY_LIMIT) != 0) return -1;
    int got = IPXReceive(rbuffer, IPX_BUFSIZE, &tmpaddress);
    return got < 0 ? -2 : got;
}

// A record read with a request without parameters. The print-server
// record may come in pieces, joined in the order they come, each with its
// own wait, up to the record's size.
Outcome read_record(const IPXAddress& box, uint8_t code, void* record, std::size_t size) {
    zezur::VspRequest3 request = zezur::vsp_request3(code);
    int got = exchange(box, request.bytes, 3);
    if (got == -1) return Outcome::no_answer;
    std::size_t count = got > 0 ? static_cast<std::size_t>(got) : 0;
    // The network record comes in one packet, and a longer one is the
    // record and more.
    if (code == VSP_GET_NETWORK && count < size) return Outcome::short_reply;
    uint8_t joined[IPX_BUFSIZE];
    std::memcpy(joined, rbuffer, count);
    // A box that sends empty pieces without end gets no more than these.
    for (int pieces = 1; count < size; ++pieces) {
        if (pieces >= kMaxPieces || ipx_wait(REPLY_LIMIT) != 0) return Outcome::short_reply;
        int more = IPXReceive(joined + count, static_cast<uint16_t>(IPX_BUFSIZE - count),
                              &tmpaddress);
        if (more > 0) count += static_cast<std::size_t>(more);
        // A packet that does not fit what is left is not part of the record.
        if (more < 0) return Outcome::short_reply;
    }
    std::memcpy(record, joined, size);
    return Outcome::ok;
}

}  // namespace

bool open_boxes(Need need) {
    if (IPXInitialize() != 0) {
        std::fputs("No IPX driver.\n", stderr);
        return false;
    }
    uint8_t level = 0;
    uint32_t id = 0;
    bool known = GetBinderyAccessLevel(&level, &id) == 0;
    bool ok = need == Need::supervisor ? known && level == 0x33
                                       : known && (level == 0x11 || level == 0x33);
    if (!ok) {
        std::fputs(need == Need::supervisor ? "You should login as supervisor.\n"
                                            : "Only logged-in user can perform.\n",
                   stderr);
        return false;
    }
    if (IPXSocket(0) != 0) {
        std::fputs("zezur-config: no IPX socket could be opened\n", stderr);
        return false;
    }
    endpoint_open = true;
    return true;
}

void close_boxes() {
    if (endpoint_open) IPXClose();
    endpoint_open = false;
}

std::vector<std::string> bindery_boxes() {
    std::vector<std::string> out;
    uint32_t id = 0xFFFFFFFF;
    char name[NAME_SIZE];
    while (scan_box(&id, name) == 0) out.emplace_back(name, strnlen(name, sizeof name));
    return out;
}

std::vector<Reading> read_settings(std::span<const std::string> boxes) {
    std::vector<Reading> out(boxes.size());
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        Reading& r = out[i];
        IPXAddress a;
        if (!address_of(boxes[i], &a)) {
            r.outcome = Outcome::no_such_box;
            continue;
        }
        r.outcome = read_record(a, VSP_GET_NETWORK, &r.network, sizeof r.network);
        if (r.outcome == Outcome::ok)
            r.outcome = read_record(a, VSP_GET_PSERVER, &r.pserver, sizeof r.pserver);
    }
    return out;
}

Outcome set_setting(const std::string& box, const uint8_t* request, uint16_t length) {
    IPXAddress a;
    if (!address_of(box, &a)) return Outcome::no_such_box;
    int got = exchange(a, request, length);
    if (got == -1) return Outcome::no_answer;
    // A packet without a result byte is no consent.
    return got > 0 && rbuffer[0] == 0 ? Outcome::ok : Outcome::refused;
}

Outcome reset_box(const std::string& box) {
    IPXAddress a;
    if (!address_of(box, &a)) return Outcome::no_such_box;
    ipx_request(sbuffer, VSP_RESET);
    ipx_send_reset(sbuffer, 3, &a);
    if (ipx_wait(RESET_LIMIT) != 0) return Outcome::no_answer;
    int got = IPXReceive(rbuffer, IPX_BUFSIZE, &tmpaddress);
    // The box may answer from another node after its reboot: from now on
    // requests go there, on its socket.
    std::memcpy(&a, &tmpaddress, 10);
    addresses[box] = a;
    return got > 0 && rbuffer[0] == 0 ? Outcome::ok : Outcome::refused;
}

}  // namespace zconfig
