// zezur-sim's request handling: a box of the lab, with one function given
// the faults the input chooses, handed a series of requests from a few
// clients at moments the input chooses. Every packet it answers with must
// fit an IPX packet.
#include <cstdlib>
#include <string>

#include "box.h"
#include "fake.h"
#include "lab.h"
#include "nwclient/carrier.h"
#include "nwclient/udp.h"

namespace {

const sim::LabConfig& lab() {
    static const sim::LabConfig config = [] {
        sim::LabConfig l;
        if (!sim::load_lab(ZEZUR_SOURCE_DIR "/sim/labs/three-boxes.json", &l).ok() || l.boxes.size() < 2)
            std::abort();
        return l;
    }();
    return config;
}

constexpr double kTickHz = 1193182.0 / 65536.0;

std::optional<uint32_t> maybe(bool on, uint32_t value) {
    return on ? std::optional<uint32_t>(value) : std::nullopt;
}

// The fault: a key byte, a flag byte, then one byte per field.
void choose_fault(fake::Reader& r, sim::BoxConfig& config) {
    uint8_t key = r.byte();
    uint16_t flags = r.be16();
    if (flags == 0) return;
    int function = key == 0xFF ? sim::kAllFunctions : key == 0xFE ? sim::kPageRequest : key;
    sim::Misbehaviour f;
    f.silent = flags & 0x0001;
    f.delay = r.byte();
    f.gap = r.byte();
    f.packets = maybe(flags & 0x0002, r.byte() % 8);
    f.no_close = flags & 0x0004;
    f.surplus = r.byte() % 4;
    if (flags & 0x0008) f.result = r.byte();
    f.length = maybe(flags & 0x0010, r.be16() % (nwclient::kIpxMaxData + 1));
    f.split = (flags & 0x0020) ? r.byte() : 0;
    f.other_node = flags & 0x0040;
    if (flags & 0x0080) f.name_byte = r.byte();
    f.ignore_first = (flags & 0x0100) ? r.byte() % 4 : 0;
    f.drop_every = (flags & 0x0200) ? r.byte() % 4 : 0;
    f.answer_first = maybe(flags & 0x0400, r.byte() % 8);
    config.faults[function] = f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fake::Reader r({data, size});
    sim::BoxConfig config = lab().boxes[r.byte() % 2];
    choose_fault(r, config);
    sim::ModelBox box(config, kTickHz);

    const sim::WireAddress clients[3] = {
        {0, 0, 0, 0, 0x7F, 0, 0, 1, 0x90, 0x00, 0x40, 0x00},
        {0, 0, 0, 0, 0x7F, 0, 0, 1, 0x90, 0x01, 0x40, 0x00},
        {0, 0, 0, 1, 0x7F, 0, 0, 2, 0x90, 0x00, 0x40, 0x01},
    };
    sim::Clock::time_point now{};
    // Each request: its length, the client, the ticks since the last one,
    // and its bytes.
    while (!r.empty()) {
        std::size_t length = r.byte();
        const sim::WireAddress& from = clients[r.byte() % 3];
        now += std::chrono::duration_cast<sim::Clock::duration>(
            std::chrono::duration<double>(r.byte() / kTickHz));
        std::span<const uint8_t> request = r.take(length);
        bool changed = false;
        std::optional<sim::Reply> reply = box.handle(request, from, now, &changed);
        if (!reply) continue;
        for (const sim::Bytes& p : reply->packets)
            if (p.size() > nwclient::kIpxMaxData) std::abort();
    }
    return 0;
}
