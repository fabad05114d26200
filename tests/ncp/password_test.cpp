// The 3.x hash and the keyed login against the published vectors and the
// values computed for them, down to the bytes of a Keyed Object Login.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "ncp/request.h"
#include "nwclient/ncp_password.h"

namespace {

using namespace nwclient::ncp;

// Two digits make a byte and spaces between pairs are skipped: "17 00" gives 0x17, 0x00. An odd
// last digit is dropped.
std::vector<uint8_t> hex(std::string_view s) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < s.size();) {
        if (s[i] == ' ') { ++i; continue; }
        out.push_back(static_cast<uint8_t>(std::stoi(std::string(s.substr(i, 2)), nullptr, 16)));
        i += 2;
    }
    return out;
}

// The span borrows the text, so it must not outlive the string; a temporary lasts only to the end
// of its full expression.
std::span<const uint8_t> bytes(std::string_view s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

template <size_t N>
std::vector<uint8_t> vec(const std::array<uint8_t, N>& a) { return {a.begin(), a.end()}; }

constexpr uint32_t kId = 0x05000026;
constexpr std::string_view kHorse = "HORSE BATTERY STABLE NETWARE";

TEST(Password, HashesMatchThePublishedAndComputedValues) {
    struct Case { std::string_view password, hash; };
    for (const Case& c : {Case{"HELLO123", "a3c2a166476a774d52edba3dd1974b56"},
                          Case{kHorse, "74577f98079006f3539a8e94ebdee919"},
                          Case{"", "a664f66b4f4a7ef2c649f5e2d21cfc71"}}) {
        EXPECT_EQ(vec(hash_password(kId, bytes(c.password))), hex(c.hash)) << c.password;
    }
}

TEST(Password, ExpandRepeatsTheTailWithATableByteBetween) {
    EXPECT_EQ(vec(expand(bytes(kHorse))),
              hex("484f525345204241545445525920535441424c45204e455457415245ec484f52"));
    // Eight password bytes and one separator fill 9 places, three times over, and 5 more bytes
    // make 32. The separators at offsets 8, 17 and 26 differ: b7, 0f, dc.
    EXPECT_EQ(vec(expand(bytes("HELLO123"))),
              hex("48454c4c4f313233b748454c4c4f3132330f48454c4c4f313233dc48454c4c4f"));
    const auto h = hash_password(kId, bytes(kHorse));
    EXPECT_EQ(vec(expand(h)), hex("74577f98079006f3539a8e94ebdee9196b74577f98079006f3539a8e94ebdee9"));
}

TEST(Password, ShuffleOfTheExpandedHashUnderEachHalfOfTheKey) {
    const auto x = expand(hash_password(kId, bytes(kHorse)));
    // lo and hi are the two halves of the 8-byte key that the next tests use; each shuffle takes
    // the 32 bytes down to 16.
    const std::array<uint8_t, 4> lo = {0x3f, 0xb1, 0x7e, 0x62}, hi = {0xfc, 0x11, 0xf8, 0x6f};
    EXPECT_EQ(vec(shuffle(lo, x)), hex("254f8f5d6b5327595b45dd31d7348eab"));
    EXPECT_EQ(vec(shuffle(hi, x)), hex("83ec5322631612572159854a9e3d559a"));
}

TEST(Password, KeyedAnswersToTheKey) {
    const std::array<uint8_t, 8> key = {0x3f, 0xb1, 0x7e, 0x62, 0xfc, 0x11, 0xf8, 0x6f};
    EXPECT_EQ(vec(keyed_answer(key, hash_password(kId, bytes(kHorse)))), hex("9799b5c334685a61"));
    EXPECT_EQ(vec(keyed_answer(key, hash_password(kId, bytes("HELLO123")))), hex("3d54b9b711f384f5"));
}

TEST(Password, TheKeyedLoginRequestCarriesTheAnswer) {
    const std::array<uint8_t, 8> key = {0x3f, 0xb1, 0x7e, 0x62, 0xfc, 0x11, 0xf8, 0x6f};
    const auto answer = keyed_answer(key, hash_password(kId, bytes(kHorse)));
    RequestBuffer out{};
    const size_t n = encode_keyed_login(out, answer, 0x0001, "GUEST");
    ASSERT_EQ(n, 26u);
    // The first 6 bytes are left out. 00 11 is a length of 17, high byte first: 1 for the 18, 8 of
    // answer, 2 for 0x0001, 1 for the name's length and 5 for GUEST. The leading 17 and the length
    // add 3, so 6 + 20 = 26.
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 6, out.begin() + n),
              hex("17 00 11 18 97 78 d5 36 73 1d 29 74 00 01 05 47 55 45 53 54"));
}

TEST(Password, LongPasswordsFoldIntoTheExpansion) {
    // Past 32 bytes the input folds in by XOR; trailing NULs do not count.
    const std::string p70(70, 'A');
    std::string with_nuls = "HELLO123";
    with_nuls.append(5, '\0');
    EXPECT_EQ(vec(hash_password(kId, bytes(with_nuls))), vec(hash_password(kId, bytes("HELLO123"))));
    // Both run past two blocks of 32 and differ only by one last byte, so equal hashes would mean
    // that the tail was ignored.
    EXPECT_NE(vec(hash_password(kId, bytes(p70))), vec(hash_password(kId, bytes(std::string(69, 'A')))));
}

}  // namespace
