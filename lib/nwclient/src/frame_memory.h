// What the Ethernet carrier in auto learns of the nodes it hears: per MAC
// address the frame type it takes from that node, every type the node was
// heard in, and when it was last heard in its own.
//
// A box that searches answers every copy of a request sent in the four
// types, each in its own type, so a reply of many packets (a status, a
// page of a job list) comes four times over. The first type heard from a
// node is the one taken: while the node goes on being heard in it, a frame
// from it in another type is a copy and is dropped, and what is sent to it
// goes out in that type alone. A node silent in its type for kHold that is
// then heard in another has changed type (a reset into a new nw_packet),
// and that one is taken from then on.
//
// A box that searches itself (the emulator's) takes every copy, and answers
// each in the type it came in: for it the type of a node is the last heard.
//
// One word an entry, so that the interrupt that learns and the main line
// that sends never see half an entry; a fixed table, the oldest entry
// making room when it is full. The times are read and written by the side
// that learns alone: the receiving one, or the emulator's one thread.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "nwclient/frame.h"

namespace nwclient {

class FrameMemory {
public:
    static constexpr std::size_t kSize = 64;
    // Far longer than a box takes over the copies of one reply, which it
    // sends back to back.
    static constexpr std::chrono::milliseconds kHold{1000};
    using Time = std::chrono::steady_clock::time_point;

    // A frame from node came in type at time now: whether it is taken.
    // Every type heard is remembered, a dropped copy's too. With
    // every_copy each is taken, and its type becomes the node's.
    bool learn(const std::array<uint8_t, 6>& node, FrameType type, Time now,
               bool every_copy = false) {
        const uint64_t key = pack(node);
        const uint64_t kind = static_cast<uint8_t>(type);
        const int64_t at = std::chrono::duration_cast<std::chrono::milliseconds>(
                               now.time_since_epoch()).count();
        for (std::size_t i = 0; i < kSize; ++i) {
            uint64_t v = entries_[i].load(std::memory_order_relaxed);
            if (!(v & kUsed)) break;
            if ((v & kNodeMask) != key) continue;
            uint64_t heard = v | uint64_t{1} << (kTypes + kind);
            const uint64_t own = (v >> kLast) & 0xFF;
            if (own != kind) {
                if (!every_copy && at - times_[i].load(std::memory_order_relaxed) < kHold.count()) {
                    if (heard != v) entries_[i].store(heard, std::memory_order_relaxed);
                    return false;
                }
                heard = (heard & ~(uint64_t{0xFF} << kLast)) | kind << kLast;
            }
            if (heard != v) entries_[i].store(heard, std::memory_order_relaxed);
            times_[i].store(at, std::memory_order_relaxed);
            return true;
        }
        std::size_t slot = next_.load(std::memory_order_relaxed);
        times_[slot].store(at, std::memory_order_relaxed);
        entries_[slot].store(key | kind << kLast | uint64_t{1} << (kTypes + kind) | kUsed,
                             std::memory_order_relaxed);
        next_.store((slot + 1) % kSize, std::memory_order_relaxed);
        return true;
    }

    // The type taken from the node; none before it was heard.
    std::optional<FrameType> find(const std::array<uint8_t, 6>& node) const {
        uint64_t v = entry(node);
        if (!v) return std::nullopt;
        return static_cast<FrameType>((v >> kLast) & 0xFF);
    }

    // Every type the node was heard in, bit 1 << type for each.
    unsigned types(const std::array<uint8_t, 6>& node) const {
        return static_cast<unsigned>((entry(node) & kTypesMask) >> kTypes);
    }

private:
    static constexpr uint64_t kUsed = uint64_t{1} << 63;
    static constexpr uint64_t kNodeMask = (uint64_t{1} << 48) - 1;
    // Above the node: the type taken, then one bit for each type heard.
    static constexpr unsigned kLast = 48, kTypes = 56;
    static constexpr uint64_t kTypesMask = uint64_t{0xF} << kTypes;
    uint64_t entry(const std::array<uint8_t, 6>& node) const {
        const uint64_t key = pack(node);
        for (const auto& e : entries_) {
            uint64_t v = e.load(std::memory_order_relaxed);
            if ((v & kUsed) && (v & kNodeMask) == key) return v;
        }
        return 0;
    }
    static uint64_t pack(const std::array<uint8_t, 6>& node) {
        uint64_t v = 0;
        for (uint8_t b : node) v = v << 8 | b;
        return v;
    }
    std::atomic<uint64_t> entries_[kSize]{};
    std::atomic<int64_t> times_[kSize]{};
    std::atomic<std::size_t> next_{0};
};

}  // namespace nwclient
