// The sound box: what a ZE-ZUR box that behaves answers to each request,
// for the targets that fuzz what the user types rather than what the box
// sends.
#include <cstring>

#include "fake_internal.h"
#include "ipx/ipx.h"

namespace fake {

namespace {

// Maps one request to fixed answer packets: the request is recognised by its length and leading
// bytes, the packets are filled from the front of the array, and their number is returned for the
// driver to queue. Nothing is remembered between requests. Structures start zeroed and are copied
// out byte for byte, so fields not set here go out as zero.
std::vector<uint8_t> record(const void* data, std::size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    return {p, p + size};
}

// Copies at most NAME_SIZE - 1 characters and leaves the last byte alone, so the field must be
// zeroed beforehand to end in a zero.
void put_name(char* field, const char* text) { std::strncpy(field, text, NAME_SIZE - 1); }

}  // namespace

std::size_t canned_answer(std::span<const uint8_t> request,
                          std::array<std::vector<uint8_t>, 4>& packets) {
    // This request is a single byte without the magic, so it has to be tested before the length
    // check below turns it away.
    if (request.size() == 1 && request[0] == VSP_PAGE_REQUEST) {
        packets[0] = {0x00, 0xFF};
        return 1;
    }
    if (request.size() < 3 || get_be16(request.data()) != VSP_MAGIC) return 0;
    switch (request[2]) {
    case VSP_PORT_LIST: {
        std::vector<uint8_t> port(2 * NAME_SIZE, 0);
        std::memcpy(port.data(), "PORT1", 5);
        std::memcpy(port.data() + NAME_SIZE, "ALICE", 5);
        packets[0] = port;
        // An all-zero record of the same size follows the one port.
        packets[1] = std::vector<uint8_t>(2 * NAME_SIZE, 0);
        return 2;
    }
    case VSP_STATUS: {
        PORT_STRUCT first{};
        put_name(first.pname, "PORT1");
        put_name(first.psname, "PS-LAB1");
        first.pstatus[0] = 0x01;
        PORT_STRUCT closing{};
        packets[0] = record(&first, sizeof first);
        packets[1] = record(&closing, sizeof closing);
        return 2;
    }
    case VSP_VERSION:
        packets[0] = {1, 0, 0, 1, 0, 0};
        return 1;
    case VSP_QUEUE: {
        // Two leading bytes and a part of 47, 49 in all; the offsets written as 2 + n count within
        // that part, so 2 + 44 is byte 46.
        std::vector<uint8_t> first(2 + 47, 0);
        first[0] = 1;
        first[1] = 0xFF;
        std::memcpy(first.data() + 3, "ALICE", 5);
        first[2 + 43] = 0x00;
        first[2 + 44] = 0x10;
        packets[0] = first;
        return 1;
    }
    case VSP_GET_NETWORK: {
        NETWORK_STRUCT n{};
        // The fourth byte stays zero, giving 255.255.255.0.
        n.netmask[0] = n.netmask[1] = n.netmask[2] = 0xFF;
        put_name(n.mname, "ZEZUR1");
        put_name(n.portname, "PORT1");
        n.esearch = 4;
        n.etype = 2;
        put_be16(n.timeout, 30);
        n.nw_mode = 2;
        put_be16(n.job_wait_time, 5);
        packets[0] = record(&n, sizeof n);
        return 1;
    }
    case VSP_GET_PSERVER: {
        PSERVER_STRUCT p{};
        put_name(p.fserverp[0], "FS1");
        put_be16(p.polltime, 5);
        put_name(p.portname, "PORT1");
        put_name(p.psname, "PS-LAB1");
        packets[0] = record(&p, sizeof p);
        return 1;
    }
    // Settings are acknowledged with one zero byte but not stored: a later VSP_GET_NETWORK or
    // VSP_GET_PSERVER still returns the values above.
    case VSP_RESET:
    case VSP_SET_PACKET:
    case VSP_SET_TIMEOUT:
    case VSP_SET_MNAME:
    case VSP_SET_SEARCH:
    case VSP_SET_PORTNAME:
    case VSP_SET_MODE:
    case VSP_SET_MODE_CHANGE:
    case VSP_SET_FSERVER:
    case VSP_SET_POLLTIME:
    case VSP_SET_JOB_WAIT:
        packets[0] = {0x00};
        return 1;
    default:
        // No packets: the box stays silent, as it does for a request that is too short or lacks
        // the magic.
        return 0;
    }
}

}  // namespace fake
