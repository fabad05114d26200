// Frames off the wire for an independent decoder: every frame on one end of
// a NetnsPair, both ways, written out as a pcap file that tshark reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "netns.h"

namespace zt {

class Capture {
public:
    Capture(const NetnsPair& net, int host);
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    bool ok() const { return fd_ >= 0; }
    // Keeps every frame that has arrived by now (IPv6 chatter left out).
    void take();
    // Forgets what was kept.
    void clear() { frames_.clear(); }
    void write(const std::string& path) const;

private:
    int fd_ = -1;
    std::vector<std::vector<uint8_t>> frames_;
};

// Writes frames (Ethernet, whole) as a pcap file; frame i is stamped i
// seconds after the first, so that a decoder keeps them in their order.
void write_pcap(const std::string& path, const std::vector<std::vector<uint8_t>>& frames);

// Whether tshark is there to decode.
bool have_tshark();
// tshark's fields of every frame in a pcap file, one line per frame, the
// fields apart by commas.
std::string tshark_fields(const std::string& pcap, const std::vector<std::string>& fields);

}  // namespace zt
