// A packet into a receive block's fragments, and a send block's fragments
// into a packet, where the fragments split header and data anywhere.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "nwclient/ecb_io.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Each header byte holds its own offset, so a byte that lands in the wrong place fails the
// comparison. Byte 27 is the last byte of the source node, which the scatter test looks for in the
// receive block's immediate address.
Bytes header_from(uint8_t source_last) {
    Bytes h(nwclient::kIpxHeaderSize);
    for (std::size_t i = 0; i < h.size(); ++i) h[i] = static_cast<uint8_t>(i);
    h[27] = source_last;
    return h;
}

TEST(EcbIo, ScatterSpreadsHeaderAndDataOverTheFragments) {
    const Bytes header = header_from(0x77), data = {0xD0, 0xD1, 0xD2, 0xD3};
    Bytes stream = header;
    stream.insert(stream.end(), data.begin(), data.end());
    struct Case {
        uint16_t count, first, second;
        uint8_t code;
        std::size_t filled;   // bytes of the stream that land
    };
    // The stream is 34 bytes, 30 of header and 4 of data. 30+10 splits it between header and data,
    // 20+14 inside the header and 32+2 inside the data. 20+12 has room for 32 bytes, so those land
    // and the code is overflow. In the last case the count says 5, yet only the two descriptors
    // set here add up: 30+3 gives 33.
    for (Case c : {Case{2, 30, 10, IPX_CC_OK, 34}, Case{2, 20, 14, IPX_CC_OK, 34},
                   Case{2, 32, 2, IPX_CC_OK, 34}, Case{1, 40, 0, IPX_CC_OK, 34},
                   Case{2, 20, 12, IPX_CC_OVERFLOW, 32}, Case{1, 30, 0, IPX_CC_OVERFLOW, 30},
                   Case{5, 30, 3, IPX_CC_OVERFLOW, 33}}) {
        SCOPED_TRACE(testing::Message() << c.count << " " << c.first << "+" << c.second);
        // No byte of the stream is 0xEE, so the first byte past what was written can be told from
        // a copied one. At 64 bytes each buffer is longer than any fragment in the table, which
        // keeps the checks at in_a and in_b inside it.
        Bytes a(64, 0xEE), b(64, 0xEE);
        ECB ecb{};
        ecb.fragmentCount = c.count;
        ecb.fragmentDescriptor[0] = {a.data(), c.first};
        ecb.fragmentDescriptor[1] = {b.data(), c.second};
        nwclient::scatter_packet(ecb, std::span<const uint8_t, 30>(header.data(), 30), data);
        EXPECT_EQ(ecb.completionCode, c.code);
        EXPECT_EQ(ecb.immediateAddress[5], 0x77);
        // The first fragment fills before the second gets anything: 20+12 gives 20 and 12, while a
        // single fragment of 40 gives 34 and 0, and then the whole second buffer must be
        // untouched.
        std::size_t in_a = std::min<std::size_t>(c.first, c.filled);
        EXPECT_EQ(Bytes(a.begin(), a.begin() + static_cast<long>(in_a)),
                  Bytes(stream.begin(), stream.begin() + static_cast<long>(in_a)));
        EXPECT_EQ(a[in_a], 0xEE);
        std::size_t in_b = c.filled - in_a;
        EXPECT_EQ(Bytes(b.begin(), b.begin() + static_cast<long>(in_b)),
                  Bytes(stream.begin() + static_cast<long>(in_a), stream.begin() + static_cast<long>(c.filled)));
        EXPECT_EQ(b[in_b], 0xEE);
    }
}

TEST(EcbIo, GatherStampsTheHeaderAndJoinsTheData) {
    // 30 bytes of header and 4 of data share this fragment; with 3 more from the second the packet
    // is 37 bytes.
    uint8_t first[34] = {};
    first[5] = 4;
    first[10] = 0x7F;   // destination node
    first[16] = 0x81;   // destination socket 0x8116
    first[17] = 0x16;
    std::memcpy(first + 30, "abcd", 4);
    uint8_t second[3] = {'e', 'f', 'g'};
    ECB ecb{};
    ecb.socketNumber = 0x0040;   // 0x4000, high byte first
    ecb.fragmentCount = 2;
    ecb.fragmentDescriptor[0] = {first, sizeof first};
    ecb.fragmentDescriptor[1] = {second, sizeof second};
    nwclient::OutgoingPacket out;
    const std::array<uint8_t, 4> network = {0, 0, 0, 9};
    const std::array<uint8_t, 6> node = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(nwclient::gather_packet(ecb, network, node, out), IPX_CC_OK);
    ASSERT_EQ(out.size, 37u);
    EXPECT_EQ(std::memcmp(out.bytes.data() + 30, "abcdefg", 7), 0);
    // Checksum 0xFFFF, length 37 with the high byte first, transport control 0, and the packet
    // type 4 that the caller had set.
    const uint8_t stamped[] = {0xFF, 0xFF, 0, 37, 0, 4};
    EXPECT_EQ(std::memcmp(first, stamped, sizeof stamped), 0);
    EXPECT_EQ(std::memcmp(first + 18, network.data(), 4), 0);
    EXPECT_EQ(std::memcmp(first + 22, node.data(), 6), 0);
    EXPECT_EQ(first[28], 0x40);
    // The stamps go into the caller's own fragment as well as the packet, so both headers must
    // match.
    EXPECT_EQ(std::memcmp(out.bytes.data(), first, 30), 0);
    EXPECT_EQ(out.destination.node[0], 0x7F);
    EXPECT_EQ(out.destination.socket, 0x8116);

    // No header, or data past one packet: refused, nothing stamped.
    uint8_t big[600] = {};
    // The three refusals are no fragment at all, a first fragment one byte short of the 30-byte
    // header, and 600 bytes in one fragment.
    for (auto [count, size] : {std::pair<uint16_t, uint16_t>{0, 30}, {1, 29}, {1, 600}}) {
        ecb.fragmentCount = count;
        ecb.fragmentDescriptor[0] = {big, size};
        EXPECT_EQ(nwclient::gather_packet(ecb, network, node, out), IPX_CC_FAILURE);
        // A stamped header would begin with 0xFF, so a zero here shows the refusal came before any
        // write.
        EXPECT_EQ(big[0], 0);
    }
}

}  // namespace
