// zezur-sim's file server: NCP requests and SAP queries of any bytes from
// a few clients, at moments the input chooses. Every reply must be an NCP
// reply that fits an IPX packet, and the log's view of a request as long
// as the request.
#include <cstdlib>
#include <cstring>
#include <string>

#include "file_server.h"
#include "nwclient/codec.h"

namespace {

constexpr double kTickHz = 1193182.0 / 65536.0;

sim::FileServerConfig config() {
    sim::FileServerConfig c;
    c.name = "FS1";
    c.lockout = 3;
    c.plain_login = true;
    c.max_connections = 3;
    sim::UserConfig u;
    u.name = "SUPERVISOR";
    u.id = 1;
    u.password_hash = std::array<uint8_t, 16>{};
    c.users.push_back(u);
    sim::UserConfig old;
    old.name = "OLD";
    old.id = 2;
    old.grace_logins = 1;
    old.password_hash = std::array<uint8_t, 16>{1};
    c.users.push_back(old);
    return c;
}

}  // namespace

// Records of: client (low 2 bits), faults (a byte, first record only),
// ticks to wait before it, a length byte, that many bytes; bit 2 of the
// client byte sends them to SAP instead.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size_t at = 0;
    auto byte = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
    sim::FileServerConfig c = config();
    uint8_t faults = byte();
    c.faults.busy = faults & 3;
    c.faults.drop_every = faults & 4 ? 3 : 0;
    c.faults.delay = faults & 8 ? 5 : 0;
    std::vector<sim::BinderyObject> objects{
        {"PS-ONE", 0x8003, sim::WireAddress{0, 0, 0, 0, 2, 0x5A, 0, 0, 0, 1, 0x81, 0x16}},
        {"NOADDR", 0x8003, std::nullopt}};
    sim::FileServer server(c, objects, sim::WireAddress{0, 0, 0, 0, 2, 0x5A, 0xFE, 0, 0, 1, 4, 0x51},
                           kTickHz);
    auto now = sim::FileServer::Clock::now();
    while (at < size) {
        uint8_t who = byte();
        now += std::chrono::milliseconds(byte());
        size_t n = byte();
        n = std::min(n, size - at);
        std::span<const uint8_t> request(data + at, n);
        at += n;
        if (server.log_text(request).size() != (n ? 3 * n - 1 : 0)) std::abort();
        if (who & 4) {
            auto answer = server.sap(request);
            if (answer && answer->size() != 2 + 64) std::abort();
            continue;
        }
        nwclient::NodeAddress from;
        from.node = {2, 0, 0, 0, 0, static_cast<uint8_t>(who & 3)};
        from.socket = 0x4003;
        auto answer = server.ncp(request, from, now);
        if (!answer) continue;
        const auto& p = answer->packet;
        if (p.size() < 8 || p.size() > nwclient::kIpxMaxData) std::abort();
        if (!((p[0] == 0x33 && p[1] == 0x33) || (p[0] == 0x99 && p[1] == 0x99))) std::abort();
        if (p[2] != request[2]) std::abort();
    }
    return 0;
}
