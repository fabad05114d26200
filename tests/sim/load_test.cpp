// Scale and load: a lab of 1000 boxes in one emulator, 50 clients at once,
// each sending 1000 requests, every reply right and from the right box.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "client.h"
#include "harness.h"

namespace zt {
namespace {

// Together 50 * 1000 = 50000 exchanges.
constexpr int kBoxes = 1000, kClients = 50, kRequests = 1000;

TEST(Load, FiftyClientsAThousandRequestsEachAcrossAThousandBoxes) {
    // Each box gets a version made from its own index, so a reply that came from the wrong box
    // shows in its bytes.
    std::string json = R"({"boxes": [)";
    for (int i = 0; i < kBoxes; ++i)
        json += std::string(i ? "," : "") + R"({"name": "BOX)" + std::to_string(i) +
                R"(", "version": [)" + std::to_string(i & 255) + "," + std::to_string(i >> 8) +
                "," + std::to_string(i) + "," + std::to_string(65535 - i) + "]}";
    json += "]}";
    Lab lab(json);
    std::vector<nwclient::NodeAddress> boxes;
    for (int i = 0; i < kBoxes; ++i) boxes.push_back(Client::box(lab.ping_address("BOX" + std::to_string(i))));

    // The threads only count, and the assertions wait until they have ended.
    std::atomic<int> right{0}, wrong{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            Client client;
            for (int k = 0; k < kRequests; ++k) {
                // 13 and 1000 have no common factor, so each client reaches every box exactly once
                // in its 1000 requests, starting 37 boxes after the client before it.
                int i = (c * 37 + k * 13) % kBoxes;
                // Both words go high byte first. Box 300 answers 2C 01 01 2C FE D3, where FED3 is
                // 65535 - 300.
                Bytes want{static_cast<uint8_t>(i & 255), static_cast<uint8_t>(i >> 8),
                           static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i),
                           static_cast<uint8_t>((65535 - i) >> 8), static_cast<uint8_t>(65535 - i)};
                Bytes got;
                nwclient::Packet p;
                // Sends before it waits, with one request open at a time. A timeout counts as
                // wrong, and the late reply would then spoil the following exchange as well.
                if (client.send(boxes[i], {0xAB, 0x1C, 0x02}) && client.next(&got, 5000, &p) &&
                    got == want && p.source == boxes[i])
                    ++right;
                else
                    ++wrong;
            }
        });
    }
    // The threads use the counters and the address list by reference, so all of them have to end
    // before the totals are read.
    for (auto& t : clients) t.join();
    EXPECT_EQ(right, kClients * kRequests);
    EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace zt
