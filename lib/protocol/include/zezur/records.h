// The records a box answers with, read out of a packet's data: one reader
// each, for every program that takes them (the tools, the exporter,
// zezur-find, the emulator's tests). A packet's data is hostile until read
// here: a reader never looks past the data it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "zezur/protocol.h"

namespace zezur {

// What one packet of a status or port-list reply is.
enum class Record { record, closing, malformed };

// A name's first byte outside 0x20 to 0x7E makes no port.
constexpr bool printable(uint8_t c) { return c >= 0x20 && c <= 0x7E; }

namespace detail {
template <class T>
Record read_port_record(std::span<const uint8_t> data, T* out) {
    if (!data.empty() && data[0] == 0) return Record::closing;
    if (data.size() < sizeof(T) || !printable(data[0])) return Record::malformed;
    std::memcpy(out, data.data(), sizeof(T));
    return Record::record;
}
}  // namespace detail

// A packet of the status reply (0x01).
inline Record read_port_status(std::span<const uint8_t> data, PORT_STRUCT* out) {
    return detail::read_port_record(data, out);
}
// A packet of the port-list reply (0x00).
inline Record read_port_list(std::span<const uint8_t> data, PORT_LIST_STRUCT* out) {
    return detail::read_port_record(data, out);
}

// The port's status bits, sent low byte first.
constexpr uint16_t port_status(const PORT_STRUCT& p) {
    return static_cast<uint16_t>(p.pstatus[0] | (p.pstatus[1] << 8));
}

// The network settings (0x30): false when the data is too short for them.
inline bool read_network(std::span<const uint8_t> data, NETWORK_STRUCT* out) {
    if (data.size() < sizeof(NETWORK_STRUCT)) return false;
    std::memcpy(out, data.data(), sizeof *out);
    return true;
}

// One job of a queue packet.
struct Job {
    uint8_t port;             // bit 0 of the entry's flags
    char owner[9];            // the 8 owner bytes and a zero
    uint32_t size;
};

// The job entries in n bytes of a queue packet: a remainder shorter than
// an entry is none.
constexpr std::size_t job_count(std::size_t n) {
    constexpr std::size_t at = offsetof(QUEUE_STRUCT, jobs);
    return n < at ? 0 : (n - at) / sizeof(JOB_STRUCT);
}

// The index-th job of a queue packet; index below job_count(data.size()).
inline Job read_job(std::span<const uint8_t> data, std::size_t index) {
    const uint8_t* e = data.data() + offsetof(QUEUE_STRUCT, jobs) + index * sizeof(JOB_STRUCT);
    Job j{};
    j.port = e[0] & 1;
    std::memcpy(j.owner, e + offsetof(JOB_STRUCT, owner), sizeof(JOB_STRUCT::owner));
    j.owner[sizeof j.owner - 1] = '\0';
    const uint8_t* s = e + offsetof(JOB_STRUCT, size);
    j.size = s[0] | (s[1] << 8) | (s[2] << 16) | (static_cast<uint32_t>(s[3]) << 24);
    return j;
}

}  // namespace zezur
