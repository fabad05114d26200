// What the Ethernet carrier in auto takes of the copies a searching box
// sends: a table of frames in order, each taken or dropped, and the type
// sent to the node after it.
#include "frame_memory.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using nwclient::FrameMemory;
using nwclient::FrameType;
using Ms = std::chrono::milliseconds;

constexpr std::array<uint8_t, 6> kBox{2, 0x5A, 1, 0, 0, 1};
constexpr std::array<uint8_t, 6> kOther{2, 0x5A, 1, 0, 0, 2};

constexpr FrameType II = FrameType::ethernet_ii, E3 = FrameType::ethernet_802_3,
                    E2 = FrameType::ethernet_802_2, SNAP = FrameType::ethernet_snap;

struct Heard {
    std::array<uint8_t, 6> node;
    FrameType type;
    int at_ms;
    bool taken;
};

struct MemoryCase {
    const char* name;
    bool every_copy;
    std::vector<Heard> frames;
    FrameType box_type;    // the type then sent to kBox
    unsigned box_types;    // every type heard from it
};

class Memory : public testing::TestWithParam<MemoryCase> {};

TEST_P(Memory, TakesTheFirstTypeOfANode) {
    const MemoryCase& c = GetParam();
    FrameMemory memory;
    const FrameMemory::Time start{std::chrono::hours(1)};
    int i = 0;
    for (const Heard& h : c.frames) {
        EXPECT_EQ(memory.learn(h.node, h.type, start + Ms(h.at_ms), c.every_copy), h.taken)
            << "frame " << i;
        ++i;
    }
    EXPECT_EQ(memory.find(kBox), c.box_type);
    EXPECT_EQ(memory.types(kBox), c.box_types);
}

constexpr unsigned bit(FrameType t) { return 1u << static_cast<unsigned>(t); }
constexpr unsigned kAll = bit(II) | bit(E3) | bit(E2) | bit(SNAP);

// A status reply of three packets, answered to each of the four copies of
// the request in turn.
std::vector<Heard> four_copies(int at) {
    std::vector<Heard> out;
    for (FrameType t : {II, E3, E2, SNAP})
        for (int p = 0; p < 3; ++p) out.push_back({kBox, t, at, t == II});
    return out;
}

std::vector<Heard> then(std::vector<Heard> a, const std::vector<Heard>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const MemoryCase kMemoryCases[] = {
    {"OneTypeIsTaken", false, {{kBox, E2, 0, true}, {kBox, E2, 5, true}}, E2, bit(E2)},
    {"TheCopiesOfAReplyAreDroppedOnce", false, four_copies(0), II, kAll},
    // The next page goes to the box in its type alone; late copies of the
    // page before are still dropped.
    {"APageAfterTheCopies", false,
     then(four_copies(0), {{kBox, II, 20, true}, {kBox, SNAP, 21, false}, {kBox, II, 22, true}}),
     II, kAll},
    {"AnotherNodeLearnsItsOwn", false,
     {{kBox, E2, 0, true}, {kOther, II, 1, true}, {kOther, E2, 2, false}, {kBox, II, 3, false}},
     E2, bit(E2) | bit(II)},
    // A box reset into another type is silent in its old one: after the
    // hold its new type is taken.
    {"ABoxThatChangedTypeAfterTheHold", false,
     {{kBox, II, 0, true}, {kBox, E2, 999, false}, {kBox, E2, 1000, true}, {kBox, II, 1001, false}},
     E2, bit(II) | bit(E2)},
    // The hold counts from the last frame in the node's own type.
    {"TheHoldRunsFromTheLastFrameTaken", false,
     {{kBox, II, 0, true}, {kBox, II, 900, true}, {kBox, E3, 1500, false}, {kBox, E3, 1900, true}},
     E3, bit(II) | bit(E3)},
    // A searching box takes every copy and answers in the last one's type.
    {"EveryCopyForASearchingBox", true,
     {{kBox, II, 0, true}, {kBox, E3, 1, true}, {kBox, SNAP, 2, true}}, SNAP,
     bit(II) | bit(E3) | bit(SNAP)},
};

INSTANTIATE_TEST_SUITE_P(FrameMemory, Memory, testing::ValuesIn(kMemoryCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A full table gives its oldest entry up to a new node.
TEST(FrameMemory, TheOldestMakesRoom) {
    FrameMemory memory;
    const FrameMemory::Time now{std::chrono::hours(1)};
    for (std::size_t i = 0; i <= FrameMemory::kSize; ++i)
        memory.learn({2, 0, 0, 0, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)}, E2, now);
    EXPECT_FALSE(memory.find({2, 0, 0, 0, 0, 0}));
    EXPECT_EQ(memory.find({2, 0, 0, 0, 0, 1}), E2);
}

}  // namespace
