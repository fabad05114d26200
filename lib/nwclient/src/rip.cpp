/*
 * Builds a routing request for one network and finds that network's hops and ticks in a response.
 * RouteQuery holds the best answer arriving before its deadline; RouteTable keeps a bounded set of
 * routes by network.
 */
#include "nwclient/rip.h"

#include <cstring>

#include "nwclient/bytes.h"

namespace nwclient {

namespace {

constexpr uint16_t kRequest = 1;
constexpr uint16_t kResponse = 2;
constexpr std::size_t kEntrySize = 8;

}  // namespace

std::size_t build_rip_request(const std::array<uint8_t, 4>& network, uint8_t* out) {
    put_be16(out, kRequest);
    std::memcpy(out + 2, network.data(), 4);
    put_be16(out + 6, 0xFFFF);
    put_be16(out + 8, 0xFFFF);
    return kRipRequestSize;
}

bool rip_answer(std::span<const uint8_t> data, const std::array<uint8_t, 4>& network,
                uint16_t* hops, uint16_t* ticks) {
    if (data.size() < 2 || get_be16(data.data()) != kResponse) return false;
    // Each entry is network (4 bytes), hops (2), ticks (2): 18 bytes hold entries at 2 and 10. A
    // cut-off tail is ignored.
    for (std::size_t at = 2; at + kEntrySize <= data.size(); at += kEntrySize) {
        const uint8_t* e = data.data() + at;
        if (std::memcmp(e, network.data(), 4) != 0) continue;
        *hops = get_be16(e + 4);
        *ticks = get_be16(e + 6);
        return true;
    }
    return false;
}

void RouteQuery::answer(const std::array<uint8_t, 6>& router, uint16_t hops, uint16_t ticks,
                        Clock::time_point at) {
    if (at >= deadline_) return;
    // The first timely answer, even an unreachable one, moves the deadline to kGather after it;
    // later ones leave it alone.
    if (!answered_) {
        answered_ = true;
        deadline_ = at + kGather;
    }
    if (hops >= kRipUnreachable) return;
    // Fewer ticks win, then fewer hops; on a full tie the earlier router stays.
    if (best_ && (best_->ticks < ticks || (best_->ticks == ticks && best_->hops <= hops)))
        return;
    best_ = Route{router, hops, ticks};
}

const Route* RouteTable::find(const std::array<uint8_t, 4>& network) const {
    for (std::size_t i = 0; i < used_; ++i)
        if (entries_[i].network == network) return &entries_[i].route;
    return nullptr;
}

void RouteTable::keep(const std::array<uint8_t, 4>& network, const Route& route) {
    for (std::size_t i = 0; i < used_; ++i) {
        if (entries_[i].network == network) {
            entries_[i].route = route;
            return;
        }
    }
    std::size_t slot = used_ < kSize ? used_++ : next_;
    // Filling the last slot sets this to 0, so a full table overwrites its slots in turn.
    if (used_ == kSize) next_ = (slot + 1) % kSize;
    entries_[slot] = Entry{network, route};
}

}  // namespace nwclient
