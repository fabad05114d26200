/*
 * A first-in, first-out ring of kHoldDepth packets, whose slots exist only after with_room();
 * put() copies a packet in and returns false when full or without slots.
 */
#include "nwclient/hold.h"

#include <cassert>
#include <cstring>

namespace nwclient {

Hold Hold::with_room() {
    Hold h;
    h.slots_.reset(new Slot[kHoldDepth]);
    return h;
}

bool Hold::put(std::span<const uint8_t, kIpxHeaderSize> header, std::span<const uint8_t> data) {
    assert(data.size() <= kIpxMaxData);
    if (!slots_ || count_ == kHoldDepth) return false;
    Slot& s = slots_[(head_ + count_) % kHoldDepth];
    std::memcpy(s.header, header.data(), kIpxHeaderSize);
    if (!data.empty()) std::memcpy(s.data, data.data(), data.size());
    s.length = static_cast<uint16_t>(data.size());
    ++count_;
    return true;
}

Hold::Held Hold::take() {
    assert(count_ > 0);
    const Slot& s = slots_[head_];
    head_ = (head_ + 1) % kHoldDepth;
    --count_;
    // These spans point into a slot already released: use them before later put() calls reach it
    // again.
    return {std::span<const uint8_t, kIpxHeaderSize>(s.header, kIpxHeaderSize),
            {s.data, s.length}};
}

}  // namespace nwclient
