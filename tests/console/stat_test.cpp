// The console's status query against a box that sends its packets as fast
// as the endpoint has blocks for them, so none is lost however many the
// reply holds.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "box.h"
#include "console.h"

using ipxtest::ScriptedBox;
using ipxtest::Bytes;
using ipxtest::kEnv;

namespace {

std::atomic<int> completed{0};

void counting_esr(ECB* ecb) {
    ipx_receive_esr(ecb);
    ++completed;
}

// Counts the endpoint's completions, so the box knows how many of its
// packets are still on the way.
void count_completions() {
    disable_interrupts();
    for (ECB& ecb : irECBs) ecb.ESRAddress = counting_esr;
    enable_interrupts();
}

// Room for one more packet: blocks posted, less the packets sent and not
// yet completed, which will take posted blocks.
int free_blocks(int sent) {
    disable_interrupts();
    int posted = 0;
    for (const ECB& ecb : irECBs) posted += ecb.inUseFlag.load() != 0;
    int in_flight = sent - completed.load();
    enable_interrupts();
    return posted - in_flight;
}

Bytes record(const std::string& pname, uint8_t number) {
    PORT_STRUCT p{};
    std::memcpy(p.pname, pname.data(), std::min<std::size_t>(pname.size(), 48));
    p.port_number = number;
    std::strcpy(p.psname, "OWNER");
    Bytes b(sizeof p + 9, 0x77);   // the box may send more than the record
    std::memcpy(b.data(), &p, sizeof p);
    return b;
}

std::vector<Bytes> records(const std::vector<std::string>& names) {
    std::vector<Bytes> packets;
    for (std::size_t i = 0; i < names.size(); ++i)
        packets.push_back(record(names[i], static_cast<uint8_t>(i + 1)));
    return packets;
}

// Waits for the status request, then sends its packets; a record named ""
// is the closing packet.
class StatBox {
public:
    explicit StatBox(std::vector<Bytes> packets) : packets_(std::move(packets)) {
        to_ = ipxtest::endpoint();
        thread_ = std::thread([this] { run(); });
    }
    ~StatBox() { finish(); }
    IPXAddress address() const { return box_.address(); }
    void finish() {
        if (thread_.joinable()) thread_.join();
    }
    Bytes request;
    bool paced = true;

private:
    void run() {
        nwclient::Packet p;
        if (!box_.take(p)) return;
        request.assign(p.data.begin(), p.data.begin() + p.length);
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        int sent = 0;
        for (const Bytes& packet : packets_) {
            while (free_blocks(sent) < 1) {
                if (std::chrono::steady_clock::now() > until) {
                    paced = false;
                    return;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            box_.send_to(to_, packet);
            ++sent;
        }
    }

    ScriptedBox box_;
    nwclient::NodeAddress to_;
    std::vector<Bytes> packets_;
    std::thread thread_;
};

struct StatCase {
    const char* label;
    std::string name;                 // the console's box name
    std::vector<std::string> reply;   // pnames; "" closes
    int result;
    int taken;                        // packets get_stat stores
};

const std::string k48(48, 'A');
const std::string k47(47, 'A');

const StatCase kCases[] = {
    {"OnePort", "PS1", {"PS1", ""}, 0, 2},
    {"ThreePorts", "PS1", {"A", "B", "PS1", ""}, 2, 4},
    {"FourthIsStoredNotCompared", "PS1", {"A", "B", "C", "PS1", "D", ""}, -1, 4},
    {"FourPortsMatchThird", "PS1", {"A", "B", "PS1", "C", ""}, 2, 4},
    {"ClosingPacketFirst", "PS1", {""}, -1, 1},
    {"StopsEarly", "PS1", {"A", "PS1"}, -2, 2},
    {"DuplicateNamesLowerIndex", "PS1", {"X", "PS1", "PS1", ""}, 1, 4},
    {"CaseDiffers", "PS1", {"ps1", ""}, -1, 2},
    {"UnterminatedName", k47, {k48, ""}, -1, 2},
    {"FullLengthName", k47, {"B", k47, ""}, 1, 3},
};

void PrintTo(const StatCase& c, std::ostream* os) { *os << c.label; }

}  // namespace

class GetStat : public testing::TestWithParam<StatCase> {};

TEST_P(GetStat, CollectsAndCompares) {
    const StatCase& c = GetParam();
    nwtest::expect_passes(kEnv, [&c] {
        ASSERT_EQ(IPXInitialize(), 0);
        ASSERT_EQ(IPXSocket(0), 0);
        count_completions();
        std::strcpy(name, c.name.c_str());
        std::memset(vsp, 0xCC, sizeof vsp);

        StatBox box(records(c.reply));
        IPXAddress to = box.address();
        EXPECT_EQ(get_stat(&to, 1), c.result);
        box.finish();
        ASSERT_TRUE(box.paced);
        EXPECT_EQ(box.request, (Bytes{0xAB, 0x1C, 0x01}));

        for (int k = 0; k < 4; ++k) {
            if (k < c.taken) {
                std::string want = c.reply[k];
                EXPECT_EQ(std::memcmp(vsp[k].pname, want.data(), want.size()), 0) << k;
                if (want.size() < 48) {
                    EXPECT_EQ(vsp[k].pname[want.size()], 0) << k;
                }
                EXPECT_EQ(vsp[k].port_number, k + 1);
            } else {
                EXPECT_EQ(static_cast<uint8_t>(vsp[k].pname[0]), 0xCC) << k << " was not left";
            }
        }

        // What get_stat did not take came before the next request, which
        // drops it.
        IPXPoll();
        EXPECT_EQ(IPXDatap(), c.reply.size() > static_cast<std::size_t>(c.taken) ? 1 : 0);
        ipx_request(sbuffer, VSP_VERSION);
        ipx_send_request(sbuffer, 3, &to);
        EXPECT_EQ(IPXDatap(), 0);
    });
}

INSTANTIATE_TEST_SUITE_P(Replies, GetStat, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.label); });

// A record that arrives broken leaves rbuffer, and so its slot, as the
// packet before it.
TEST(GetStatBroken, BrokenPacketRepeatsThePreviousRecord) {
    nwtest::expect_passes(kEnv, [] {
        ASSERT_EQ(IPXInitialize(), 0);
        ASSERT_EQ(IPXSocket(0), 0);
        count_completions();
        std::strcpy(name, "PS1");
        StatBox box({record("A", 1), Bytes(535, 'Z'), record("", 3)});
        IPXAddress to = box.address();
        EXPECT_EQ(get_stat(&to, 1), -1);
        EXPECT_STREQ(vsp[0].pname, "A");
        EXPECT_STREQ(vsp[1].pname, "A");
        EXPECT_STREQ(vsp[2].pname, "");
    });
}
