// Captures of what the emulator hears and says, in the pcap format that
// Wireshark and tshark open: every packet a carrier of the emulator takes
// or sends, written and flushed as it passes, so that a capture can be
// watched while the lab runs.
//
// On Ethernet a record is the frame, in the frame type of the carrier.
// Over UDP a record is the UDP datagram, the IPX packet as sent, behind an
// IPv4 and a UDP header made from the two ends' UDP addresses (raw IP
// link type); the box protocol's dissector tells tshark that such a
// datagram carries IPX.
#pragma once

#include <netinet/in.h>

#include <memory>
#include <span>
#include <string>

#include "nwclient/carrier.h"
#include "nwclient/frame.h"
#include "nwclient/status.h"
#include "owners.h"

namespace sim {

// The largest record of a capture: an Ethernet frame, or a whole IPX
// packet behind the IPv4 and UDP headers.
inline constexpr std::size_t kMaxRecord =
    nwclient::kMaxFrameSize > 20 + 8 + 576 ? nwclient::kMaxFrameSize : 20 + 8 + 576;

// Writes into out (kMaxRecord bytes) the raw-IP record of a UDP datagram
// between two UDP addresses: an IPv4 and a UDP header, then the datagram.
// Returns its size; 0 for a datagram too long for a record.
std::size_t udp_record(const sockaddr_in& from, const sockaddr_in& to,
                       std::span<const uint8_t> datagram, uint8_t* out);

class PcapFile {
public:
    enum class Link : uint32_t { ethernet = 1, raw_ip = 101 };

    // Creates the file (replacing one that is there), writes its header and
    // gives it in *file; a failure says why.
    static nwclient::Status create(const std::string& path, Link link,
                                   std::shared_ptr<PcapFile>* file);

    Link link() const { return link_; }
    // One record, stamped with the wall clock, and flushed.
    void write(std::span<const uint8_t> record);

private:
    PcapFile(File file, Link link) : file_(std::move(file)), link_(link) {}
    File file_;
    Link link_;
};

// The carrier as it was, with every packet it takes or sends also written
// to the capture. On Ethernet, frame is the type the carrier speaks.
std::unique_ptr<nwclient::Carrier> captured(std::unique_ptr<nwclient::Carrier> link,
                                            std::shared_ptr<PcapFile> file,
                                            nwclient::FrameType frame);

}  // namespace sim
