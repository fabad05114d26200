// The four frame types: what goes on the wire, and what is taken off it.
#include <gtest/gtest.h>

#include <vector>

#include "nwclient/bytes.h"
#include "nwclient/frame.h"

namespace {

using nwclient::FrameType;

// The two addresses differ in their last byte, so a frame with source and destination swapped
// fails the tests.
constexpr std::array<uint8_t, 6> kTo{0x02, 0, 0, 0, 0, 0x01};
constexpr std::array<uint8_t, 6> kFrom{0x02, 0, 0, 0, 0, 0x02};

// The size of between also fixes where the IPX packet starts, at 12 plus that size: offset 14, 14,
// 17 and 22 for the four types. Where length_field is set, its first two bytes are zeros to be
// filled in for each packet.
struct Type {
    FrameType type;
    const char* name;
    std::vector<uint8_t> between;   // type or length field onwards, before IPX
    bool length_field;
};

const Type kTypes[] = {
    {FrameType::ethernet_ii, "ETHERNET_II", {0x81, 0x37}, false},
    {FrameType::ethernet_802_3, "ETHERNET_802.3", {0, 0}, true},
    {FrameType::ethernet_802_2, "ETHERNET_802.2", {0, 0, 0xE0, 0xE0, 0x03}, true},
    {FrameType::ethernet_snap, "ETHERNET_SNAP", {0, 0, 0xAA, 0xAA, 0x03, 0, 0, 0, 0x81, 0x37},
     true},
};

// The payload counts up from 1, so in a short packet no data byte can be mistaken for zero
// padding; the count wraps to 0 at the 256th byte.
std::vector<uint8_t> ipx_packet(std::size_t data) {
    nwclient::NodeAddress to{{0, 0, 0, 1}, kTo, 0x8116}, from{{0, 0, 0, 1}, kFrom, 0x4000};
    std::vector<uint8_t> payload(data);
    for (std::size_t i = 0; i < data; ++i) payload[i] = static_cast<uint8_t>(i + 1);
    std::vector<uint8_t> out(nwclient::kIpxHeaderSize + data);
    out.resize(nwclient::build_datagram(4, to, from, payload, out.data()));
    return out;
}

// The buffer has room for the largest frame and is then cut to the length encode_frame reports; a
// refusal, reported as 0, would give an empty frame.
std::vector<uint8_t> encode(const Type& t, const std::vector<uint8_t>& packet) {
    std::vector<uint8_t> frame(nwclient::kMaxFrameSize);
    frame.resize(nwclient::encode_frame(t.type, kTo, kFrom, packet, frame.data()));
    return frame;
}

class Frames : public ::testing::TestWithParam<Type> {};

TEST_P(Frames, NamedInAnyCase) {
    const Type& t = GetParam();
    EXPECT_STREQ(nwclient::frame_type_name(t.type), t.name);
    std::string lower(t.name);
    // tolower is undefined for negative values, hence the cast through unsigned char.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(nwclient::frame_type_named(lower), t.type);
    EXPECT_EQ(nwclient::frame_type_named(t.name), t.type);
}

// Two data bytes make a packet of 32. Behind the 14 bytes of ETHERNET_II that is 46, so 14 zeros
// follow; behind the 22 of ETHERNET_SNAP it is 54, so 6 do.
TEST_P(Frames, ShortPacketPaddedWithZerosTo60) {
    const Type& t = GetParam();
    auto packet = ipx_packet(2);
    auto frame = encode(t, packet);
    ASSERT_EQ(frame.size(), 60u);
    EXPECT_TRUE(std::equal(kTo.begin(), kTo.end(), frame.begin()));
    EXPECT_TRUE(std::equal(kFrom.begin(), kFrom.end(), frame.begin() + 6));
    std::vector<uint8_t> between = t.between;
    // The length field counts what follows it, without the padding: 5 - 2 + 32 = 35 for
    // ETHERNET_802.2 and 10 - 2 + 32 = 40 for ETHERNET_SNAP.
    if (t.length_field) nwclient::put_be16(between.data(), static_cast<uint16_t>(
                                                                between.size() - 2 + packet.size()));
    EXPECT_EQ(std::vector<uint8_t>(frame.begin() + 12, frame.begin() + 12 + between.size()),
              between);
    std::size_t start = 12 + between.size();
    EXPECT_EQ(std::vector<uint8_t>(frame.begin() + start, frame.begin() + start + packet.size()),
              packet);
    for (std::size_t i = start + packet.size(); i < frame.size(); ++i) EXPECT_EQ(frame[i], 0);

    nwclient::Frame f;
    ASSERT_TRUE(nwclient::decode_frame(t.type, frame, f));
    EXPECT_EQ(f.destination, kTo);
    EXPECT_EQ(f.source, kFrom);
    // Decoding must drop the padding again: the packet returned is 32 bytes long, not the rest of
    // the frame.
    EXPECT_EQ(std::vector<uint8_t>(f.packet.begin(), f.packet.end()), packet);
}

TEST_P(Frames, LongestPacketAtExactlyItsSize) {
    const Type& t = GetParam();
    auto packet = ipx_packet(nwclient::kIpxMaxData);
    auto frame = encode(t, packet);
    // At this size no padding is added, so the frame is exactly its header and the packet.
    EXPECT_EQ(frame.size(), 12 + t.between.size() + packet.size());
    nwclient::Frame f;
    ASSERT_TRUE(nwclient::decode_frame(t.type, frame, f));
    EXPECT_EQ(f.packet.size(), packet.size());
    // One byte short of its IPX length, it is no packet.
    frame.pop_back();
    // The frame's own length is corrected to match the missing byte, so that the refusal can come
    // only from the IPX length.
    if (t.length_field) nwclient::put_be16(frame.data() + 12, static_cast<uint16_t>(frame.size() - 14));
    EXPECT_FALSE(nwclient::decode_frame(t.type, frame, f));
    // Too long for any frame.
    EXPECT_EQ(nwclient::encode_frame(t.type, kTo, kFrom, ipx_packet(nwclient::kIpxMaxData + 1),
                                     frame.data()),
              0u);
}

// With 40 data bytes the packet is 70 long and every frame exceeds 60, so there is no padding. An
// IPX length of 71 is therefore one byte past the end, and 29 is one below the 30-byte header.
TEST_P(Frames, LyingLengthsDropped) {
    const Type& t = GetParam();
    const std::size_t ipx = 12 + t.between.size();
    auto good = encode(t, ipx_packet(40));
    // Works on a copy, so each case carries a single wrong field and leaves the good frame as it
    // was.
    auto changed = [&](std::size_t at, uint16_t value) {
        auto f = good;
        nwclient::put_be16(f.data() + at, value);
        return f;
    };
    nwclient::Frame f;
    // The IPX length past the end of the frame, and below a header.
    EXPECT_FALSE(nwclient::decode_frame(t.type, changed(ipx + 2, 71), f));
    EXPECT_FALSE(nwclient::decode_frame(t.type, changed(ipx + 2, 29), f));
    // Shorter than the frame: the rest is padding.
    ASSERT_TRUE(nwclient::decode_frame(t.type, changed(ipx + 2, 31), f));
    EXPECT_EQ(f.packet.size(), 31u);
    if (!t.length_field) return;
    // The true value is 70, 73 or 78 for the three types with a length field. One less cuts into
    // the IPX packet, and one more runs past the end of the frame.
    uint16_t field = nwclient::get_be16(good.data() + 12);
    // The frame's own length field: short of the IPX packet, past the frame,
    // or an Ethernet type.
    EXPECT_FALSE(nwclient::decode_frame(t.type, changed(12, field - 1), f));
    EXPECT_FALSE(nwclient::decode_frame(t.type, changed(12, field + 1), f));
    EXPECT_FALSE(nwclient::decode_frame(t.type, changed(12, 0x8137), f));
}

// Every type is decoded as every type, 16 pairs in all, and only the four matching ones may
// succeed.
TEST_P(Frames, OnlyOwnTypeTaken) {
    const Type& t = GetParam();
    nwclient::Frame f;
    for (const Type& other : kTypes) {
        auto frame = encode(other, ipx_packet(10));
        EXPECT_EQ(nwclient::decode_frame(t.type, frame, f), other.type == t.type)
            << other.name << " read as " << t.name;
    }
    // Sizes at the edges: nothing, one byte short of an Ethernet header, that header alone, and
    // one byte short of the 14 + 30 that the smallest header and an IPX header need.
    for (std::size_t size : {0, 13, 14, 43}) {
        std::vector<uint8_t> stub(size, 0xFF);
        EXPECT_FALSE(nwclient::decode_frame(t.type, stub, f)) << size;
    }
}

INSTANTIATE_TEST_SUITE_P(FourTypes, Frames, ::testing::ValuesIn(kTypes),
                         [](const auto& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so ETHERNET_802.3 becomes ETHERNET_802_3.
                             std::string n = info.param.name;
                             for (char& c : n)
                                 if (c == '.') c = '_';
                             return n;
                         });

// A name must match whole: a mere beginning or a trailing space is refused, not trimmed or
// completed.
TEST(FrameNames, UnknownRefused) {
    for (const char* name : {"", "ETHERNET", "ETHERNET_II ", "TOKEN-RING", "ETHERNET_802.5"})
        EXPECT_FALSE(nwclient::frame_type_named(name)) << name;
}

}  // namespace
