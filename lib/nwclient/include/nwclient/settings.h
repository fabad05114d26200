// The platform settings, read from the environment as NET.CFG configured a
// DOS client: the IPX driver of every program reads them, and so does the
// emulator for its boxes; zezur-exporter reads the marker's rate and
// zezur-find the frame type the user set, without a driver of their own.
// Not the box's settings, which are the box's (zezur/settings_table.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <netinet/in.h>

#include "nwclient/frame.h"
#include "nwclient/status.h"

namespace nwclient {

// The IPX interval marker's rate: the PC timer's 1193182 Hz divided by
// 65536, about 18.2065 ticks a second.
inline constexpr double kTickHz = 1193182.0 / 65536.0;

struct Settings {
    // IPX_SERVER: tunnel-server mode when set.
    std::optional<sockaddr_in> server;
    // IPX_ADDRESS: the local IPv4 address that direct mode binds.
    in_addr address{htonl(INADDR_LOOPBACK)};
    // IPX_NETWORK: 4 bytes, high byte first.
    uint8_t network[4]{};
    // IPX_TICK_HZ: interval-marker ticks a second.
    double tick_hz = kTickHz;
    // IPX_TICK_START: marker value at start-up; unset: taken from the clock.
    std::optional<uint16_t> tick_start;
    // IPX_INTERFACE: Ethernet mode on this interface when set.
    std::optional<std::string> interface;
    // IPX_FRAME: the frame type on Ethernet; with auto (frame_auto), the
    // default, every type is heard, and frame is unused.
    FrameType frame = FrameType::ethernet_ii;
    bool frame_auto = true;
};

// Reads the settings from the environment into *settings. A value that
// does not parse fails with a message that names the variable, and
// *settings is left as it was.
Status read_settings(Settings* settings);

}  // namespace nwclient
