// The emulator's file server, through an NCP client of the test's own: the
// bytes of every request written out here, the replies read by offset.
#include <gtest/gtest.h>

#include <chrono>

#include "client.h"
#include "harness.h"
#include "nwclient/bytes.h"
#include "nwclient/ncp_password.h"
#include "nwclient/text.h"

namespace zt {
namespace {

// The published test vector: HELLO123 for object 0x05000026.
const char kPassword[] = "HELLO123";
const char kHash[] = "a3c2a166476a774d52edba3dd1974b56";
constexpr uint32_t kSupervisorId = 0x05000026;

std::string empty_hash(uint32_t id) {
    return nwclient::hex_text(nwclient::ncp::hash_password(id, {}).data(), 16);
}

std::string lab_json(const std::string& server_extra = "") {
    return R"({"boxes": [{"name": "PS-ONE"}, {"name": "PS-TWO"}, {"name": "PS-OFF", "bindery": "noaddress"}],
  "bindery": [{"name": "GONE", "address": "00000000:7f0000010001:8116"}, {"name": "Q1", "type": 3}],
  "file_server": {"name": "FS1", )" + server_extra + R"(
    "users": [{"name": "SUPERVISOR", "id": "0x05000026", "password_hash": ")" + kHash + R"("},
              {"name": "GUEST", "id": 2, "level": "0x11", "password_hash": ")" + empty_hash(2) + R"("},
              {"name": "NOPASS", "id": 3}]}})";
}

Bytes be32(uint32_t v) {
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

uint32_t be32_at(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

Bytes counted(const std::string& s) {
    Bytes b(s.size() + 1);
    b[0] = static_cast<uint8_t>(s.size());
    std::copy(s.begin(), s.end(), b.begin() + 1);
    return b;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Function 23's subfunction with its length word.
Bytes sub(uint8_t subfunction, const Bytes& data) {
    size_t n = data.size() + 1;
    return cat({{0x17, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n), subfunction}, data});
}

class Ncp {
public:
    explicit Ncp(const Lab& lab) {
        server_ = Client::box(lab.ping_address("FS1"));
        server_.socket = 0x0451;
    }

    // One packet to the server, as bytes from offset 0; the reply within ms.
    bool exchange(const Bytes& packet, Bytes* reply, int ms = 1000) {
        if (!client_.carrier().send(0x11, server_, 0x4003, packet)) return false;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !client_.next(reply, static_cast<int>(left.count())))
                return false;
            if (reply->size() >= 2 && (*reply)[0] == (*reply)[1] &&
                ((*reply)[0] == 0x33 || (*reply)[0] == 0x99))
                return true;
        }
    }
    Bytes header(uint16_t type, uint8_t seq) const {
        return {static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type), seq,
                static_cast<uint8_t>(conn_), 2, static_cast<uint8_t>(conn_ >> 8)};
    }
    bool attach() {
        Bytes r;
        if (!exchange({0x11, 0x11, 0, 0xFF, 2, 0xFF, 0}, &r) || r.size() != 8 || r[6] != 0)
            return false;
        conn_ = static_cast<uint16_t>(r[3] | r[5] << 8);
        seq_ = 0;
        return true;
    }
    // A new request (the next sequence): its reply, or empty when none came.
    Bytes call(const Bytes& body, int ms = 1000) {
        last_ = cat({header(0x2222, ++seq_), body});
        Bytes r;
        return exchange(last_, &r, ms) ? r : Bytes{};
    }
    // The last request once more, same bytes.
    Bytes again(int ms = 1000) {
        Bytes r;
        return exchange(last_, &r, ms) ? r : Bytes{};
    }
    Bytes destroy() {
        Bytes r;
        exchange(cat({header(0x5555, ++seq_), {0}}), &r);
        return r;
    }
    Bytes key() {
        Bytes r = call(sub(0x17, {}));
        return r.size() == 16 ? Bytes(r.begin() + 8, r.end()) : Bytes{};
    }
    // A keyed login as a client makes it: key, object ID, hash, answer.
    uint8_t login(const std::string& user, const std::string& password) {
        Bytes k = key();
        Bytes id = call(sub(0x35, cat({{0, 1}, counted(user)})));
        if (k.size() != 8 || id.size() < 8) return 0xEE;
        if (id[6] != 0) return id[6];
        if (id.size() != 62) return 0xEE;
        auto h = nwclient::ncp::hash_password(
            be32_at(&id[8]),
            std::span(reinterpret_cast<const uint8_t*>(password.data()), password.size()));
        auto answer = nwclient::ncp::keyed_answer(std::span<const uint8_t, 8>(k.data(), 8), h);
        Bytes r = call(sub(0x18, cat({Bytes(answer.begin(), answer.end()), {0, 1}, counted(user)})));
        return r.size() == 8 ? r[6] : 0xEE;
    }
    Bytes access() { return call(sub(0x46, {})); }
    // Every name a scan of this type delivers, in order, and the code it ends with.
    std::vector<std::string> scan(uint16_t type, const std::string& pattern, uint8_t* end) {
        std::vector<std::string> names;
        uint32_t last = 0xFFFFFFFF;
        for (int i = 0; i < 50; ++i) {
            Bytes r = call(sub(0x37, cat({be32(last), {static_cast<uint8_t>(type >> 8),
                                                        static_cast<uint8_t>(type)},
                                          counted(pattern)})));
            if (r.size() < 8 || r[6] != 0) {
                *end = r.size() >= 8 ? r[6] : 0xEE;
                return names;
            }
            EXPECT_EQ(r.size(), 65u);
            last = be32_at(&r[8]);
            names.emplace_back(reinterpret_cast<const char*>(&r[14]));
        }
        *end = 0xEE;
        return names;
    }
    Bytes read_address(uint16_t type, const std::string& name, uint8_t segment = 1) {
        return call(sub(0x3D, cat({{static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type)},
                                   counted(name), {segment}, counted("NET_ADDRESS")})));
    }
    Client& client() { return client_; }

private:
    Client client_;
    nwclient::NodeAddress server_;
    uint16_t conn_ = 0xFFFF;
    uint8_t seq_ = 0;
    Bytes last_;
};

TEST(FileServer, AttachesLogsInScansReadsAndLetsGo) {
    Lab lab{lab_json()};
    Ncp n(lab);
    ASSERT_TRUE(n.attach());
    Bytes r = n.call({0x21, 0x04, 0x00});
    ASSERT_EQ(r.size(), 10u);
    EXPECT_EQ(nwclient::get_be16(&r[8]), 512);   // at most what an IPX packet carries

    // Before the login: level 0 and no object; the boxes are out of sight,
    // the server itself is not.
    r = n.access();
    ASSERT_EQ(r.size(), 13u);
    EXPECT_EQ(r[8], 0x00);
    EXPECT_EQ(be32_at(&r[9]), 0xFFFFFFFFu);
    uint8_t end = 0;
    EXPECT_TRUE(n.scan(0x8003, "*", &end).empty());
    EXPECT_EQ(end, 0xFC);
    EXPECT_EQ(n.scan(0x0004, "*", &end), std::vector<std::string>{"FS1"});

    EXPECT_EQ(n.login("SUPERVISOR", kPassword), 0x00);
    r = n.access();
    ASSERT_EQ(r.size(), 13u);
    EXPECT_EQ(r[8], 0x33);
    EXPECT_EQ(be32_at(&r[9]), kSupervisorId);

    // The boxes in the lab's order, the lab's other box after them, the
    // names in wildcards as NetWare matches them.
    EXPECT_EQ(n.scan(0x8003, "*", &end), (std::vector<std::string>{"PS-ONE", "PS-TWO", "PS-OFF", "GONE"}));
    EXPECT_EQ(end, 0xFC);
    EXPECT_EQ(n.scan(0x8003, "PS-?N*", &end), std::vector<std::string>{"PS-ONE"});
    EXPECT_EQ(n.scan(0xFFFF, "*", &end),
              (std::vector<std::string>{"PS-ONE", "PS-TWO", "PS-OFF", "GONE", "Q1", "FS1",
                                        "SUPERVISOR", "GUEST", "NOPASS"}));
    EXPECT_EQ(n.scan(0x8003, "ps-t*", &end), std::vector<std::string>{"PS-TWO"});

    // NET_ADDRESS: 128 bytes, the 12 of the address first, no more
    // segments, a static item; the server's own, a dynamic one.
    r = n.read_address(0x8003, "PS-TWO");
    ASSERT_EQ(r.size(), 138u);
    EXPECT_EQ(r[6], 0x00);
    EXPECT_EQ(hex(Bytes(r.begin() + 8, r.begin() + 18)), hex(hex(lab.ping_address("PS-TWO"))));
    EXPECT_EQ(hex(Bytes(r.begin() + 18, r.begin() + 20)), "81 16");
    EXPECT_EQ(Bytes(r.begin() + 20, r.begin() + 136), Bytes(116, 0));
    EXPECT_EQ(r[136], 0x00);
    EXPECT_EQ(r[137], 0x00);
    r = n.read_address(0x0004, "FS1");
    ASSERT_EQ(r.size(), 138u);
    EXPECT_EQ(hex(Bytes(r.begin() + 8, r.begin() + 18)), hex(hex(lab.ping_address("FS1"))));
    EXPECT_EQ(hex(Bytes(r.begin() + 18, r.begin() + 20)), "04 51");
    EXPECT_EQ(r[137], 0x01);
    struct Miss {
        uint16_t type;
        std::string name;
        uint8_t segment;
        uint8_t code;
    };
    for (const Miss& m : std::vector<Miss>{{0x8003, "PS-OFF", 1, 0xFB}, {0x8003, "NOSUCH", 1, 0xFC},
                                           {0x8003, "PS-ONE", 2, 0xEC}, {0x8003, "PS-*", 1, 0xF0},
                                           {0x0001, "SUPERVISOR", 1, 0xFB}}) {
        r = n.read_address(m.type, m.name, m.segment);
        ASSERT_EQ(r.size(), 8u) << m.name;
        EXPECT_EQ(r[6], m.code) << m.name;
    }

    // Logout drops the login and keeps the connection; destroy ends it.
    r = n.call({0x19});
    ASSERT_EQ(r.size(), 8u);
    EXPECT_EQ(r[6], 0x00);
    EXPECT_EQ(n.access()[8], 0x00);
    r = n.destroy();
    ASSERT_EQ(r.size(), 8u);
    EXPECT_EQ(r[6], 0x00);
    r = n.access();
    ASSERT_EQ(r.size(), 8u);
    EXPECT_EQ(r[7] & 0x01, 0x01);   // bad service connection
}

TEST(FileServer, LoginsAnswerWithTheCodeOfEachCase) {
    Lab lab{lab_json(R"("lockout": 3,)")};
    Ncp n(lab);
    ASSERT_TRUE(n.attach());
    struct Case {
        std::string user, password;
        uint8_t code;
        uint8_t level;   // after it
    };
    const std::vector<Case> cases{
        {"GUEST", "", 0x00, 0x11},          // the empty password's hash
        {"SUPERVISOR", "HELLO12", 0xFF, 0x00},
        {"NOBODY", "X", 0xFC, 0x00},        // no object to log in as
        {"NOPASS", "", 0xFF, 0x00},         // no PASSWORD property: no login
        {"SUPERVISOR", "hello123", 0xFF, 0x00},   // a client upper-cases first
        {"SUPERVISOR", kPassword, 0x00, 0x33},
        {"SUPERVISOR", "WRONG", 0xFF, 0x00},   // a failed login leaves no login
    };
    for (const Case& c : cases) {
        EXPECT_EQ(n.login(c.user, c.password), c.code) << c.user << " " << c.password;
        EXPECT_EQ(n.access()[8], c.level) << c.user << " " << c.password;
    }
    // A keyed login without a fresh key, the old key used up: refused.
    Bytes k = n.key();
    Bytes id = n.call(sub(0x35, cat({{0, 1}, counted("SUPERVISOR")})));
    auto h = nwclient::ncp::hash_password(kSupervisorId, std::span(reinterpret_cast<const uint8_t*>(kPassword), 8));
    auto answer = nwclient::ncp::keyed_answer(std::span<const uint8_t, 8>(k.data(), 8), h);
    Bytes request = sub(0x18, cat({Bytes(answer.begin(), answer.end()), {0, 1}, counted("SUPERVISOR")}));
    EXPECT_EQ(n.call(request)[6], 0x00);
    EXPECT_EQ(n.call(request)[6], 0xFF);

    // The clear password is refused unless the lab allows it.
    Bytes plain = sub(0x14, cat({{0, 1}, counted("SUPERVISOR"), counted(kPassword)}));
    EXPECT_EQ(n.call(plain)[6], 0xD6);
}

TEST(FileServer, SoManyBadPasswordsLockTheAccountForTheRun) {
    Lab lab{lab_json(R"("lockout": 3,)")};
    Ncp n(lab);
    ASSERT_TRUE(n.attach());
    // A right password between wrong ones starts the count again.
    EXPECT_EQ(n.login("SUPERVISOR", "A"), 0xFF);
    EXPECT_EQ(n.login("SUPERVISOR", "B"), 0xFF);
    EXPECT_EQ(n.login("SUPERVISOR", kPassword), 0x00);
    for (const char* wrong : {"C", "D", "E"}) EXPECT_EQ(n.login("SUPERVISOR", wrong), 0xFF);
    EXPECT_EQ(n.login("SUPERVISOR", kPassword), 0xC5);
    EXPECT_EQ(n.access()[8], 0x00);
    // Other accounts, and other connections of the locked one, as locked.
    EXPECT_EQ(n.login("GUEST", ""), 0x00);
    Ncp other(lab);
    ASSERT_TRUE(other.attach());
    EXPECT_EQ(other.login("SUPERVISOR", kPassword), 0xC5);
}

TEST(FileServer, ExpiredAndDisabledAccounts) {
    Lab lab{R"({"boxes": [],
      "file_server": {"name": "FS1", "plain_login": true, "users": [
        {"name": "OFF", "id": 7, "disabled": true, "password_hash": ")" +
            empty_hash(7) + R"("},
        {"name": "OLD", "id": 8, "grace_logins": 1, "password_hash": ")" +
            empty_hash(8) + R"("}]}})"};
    Ncp n(lab);
    ASSERT_TRUE(n.attach());
    EXPECT_EQ(n.login("OFF", "X"), 0xFF);   // the password first: nothing told for free
    EXPECT_EQ(n.login("OFF", ""), 0xDC);
    EXPECT_EQ(n.access()[8], 0x00);
    EXPECT_EQ(n.login("OLD", ""), 0xDF);    // expired, a grace login: in
    EXPECT_EQ(n.access()[8], 0x11);
    EXPECT_EQ(n.login("OLD", ""), 0xDE);    // no grace left
    EXPECT_EQ(n.access()[8], 0x00);
    // The clear password, when the lab allows it: up to its first NUL,
    // upper-cased.
    Bytes plain = sub(0x14, cat({{0, 1}, counted("OFF"), counted(std::string("\0x", 2))}));
    EXPECT_EQ(n.call(plain)[6], 0xDC);
}

TEST(FileServer, ARequestHeardTwiceIsAnsweredOnceWithTheSameReply) {
    Lab lab{lab_json()};
    Ncp n(lab);
    ASSERT_TRUE(n.attach());
    Bytes first = n.call(sub(0x17, {}));
    ASSERT_EQ(first.size(), 16u);
    // Not worked out again: the same key, not a new one.
    EXPECT_EQ(n.again(), first);
    EXPECT_NE(n.call(sub(0x17, {})), first);
    // A second Create Service Connection from the client gives it its
    // connection back, as new.
    Bytes r;
    ASSERT_TRUE(n.exchange({0x11, 0x11, 0, 0xFF, 2, 0xFF, 0}, &r));
    EXPECT_EQ(r[3], 1);
    // A stranger's request on that connection: bad connection.
    Ncp stranger(lab);
    Bytes wrong = cat({{0x22, 0x22, 1, 1, 2, 0}, sub(0x46, {})});
    ASSERT_TRUE(stranger.exchange(wrong, &r));
    EXPECT_EQ(r[6], 0xFF);
    EXPECT_EQ(r[7] & 0x01, 0x01);
}

TEST(FileServer, AFullServerGivesUpTheConnectionHeardFromTheLongestAgo) {
    Lab lab{lab_json(R"("max_connections": 2,)")};
    Ncp first(lab), second(lab), third(lab);
    ASSERT_TRUE(first.attach());
    ASSERT_TRUE(second.attach());
    EXPECT_EQ(first.access().size(), 13u);   // second is now the quiet one
    ASSERT_TRUE(third.attach());
    EXPECT_EQ(first.access().size(), 13u);
    Bytes r = second.access();
    ASSERT_EQ(r.size(), 8u);
    EXPECT_EQ(r[7] & 0x01, 0x01);
    EXPECT_EQ(third.access().size(), 13u);
}

TEST(FileServer, FaultsForTheClientsTests) {
    {
        Lab lab{lab_json(R"("faults": {"drop_every": 2},)")};
        Ncp n(lab);
        ASSERT_TRUE(n.attach());              // 1: answered
        EXPECT_TRUE(n.call({0x21, 2, 0}, 300).empty());   // 2: lost
        EXPECT_EQ(n.again().size(), 10u);     // 3: the resend, worked out
        EXPECT_TRUE(n.call(sub(0x46, {}), 300).empty());   // 4: lost
        EXPECT_EQ(n.again().size(), 13u);     // 5
    }
    {
        Lab lab{lab_json(R"("faults": {"busy": 2},)")};
        Ncp n(lab);
        ASSERT_TRUE(n.attach());
        Bytes r = n.call(sub(0x46, {}));
        EXPECT_EQ(hex(r).substr(0, 5), "99 99");
        EXPECT_EQ(r.size(), 8u);
        EXPECT_EQ(hex(n.again()).substr(0, 5), "99 99");
        EXPECT_EQ(n.again().size(), 13u);
    }
    {
        // 300 ticks at 1000 a second: the resend while it waits is told
        // the request is being processed.
        Lab lab{lab_json(R"("faults": {"delay": 300},)")};
        Ncp n(lab);
        ASSERT_TRUE(n.attach());
        auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(n.call(sub(0x46, {}), 50).empty());
        EXPECT_EQ(hex(n.again(50)).substr(0, 5), "99 99");
        Bytes r;
        ASSERT_TRUE(n.client().next(&r, 2000));
        EXPECT_EQ(r.size(), 13u);
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
        EXPECT_EQ(n.again().size(), 13u);     // then the saved reply, at once
    }
    {
        Lab lab{lab_json(R"("faults": {"silent": true, "status": 16},)")};
        Ncp n(lab);
        EXPECT_FALSE(n.attach());
        EXPECT_EQ(lab.requests("FS1").size(), 1u);
    }
    {
        Lab lab{lab_json(R"("faults": {"status": 16},)")};
        Ncp n(lab);
        Bytes r;
        ASSERT_TRUE(n.exchange({0x11, 0x11, 0, 0xFF, 2, 0xFF, 0}, &r));
        EXPECT_EQ(r[7], 0x10);
    }
}

TEST(FileServer, NoPasswordNorHashNorAnswerInTheLog) {
    Lab lab{lab_json(R"("plain_login": true,)")};
    Ncp n(lab);
    ASSERT_TRUE(n.attach());
    EXPECT_EQ(n.login("SUPERVISOR", kPassword), 0x00);
    Bytes plain = sub(0x14, cat({{0, 1}, counted("SUPERVISOR"), counted(kPassword)}));
    EXPECT_EQ(n.call(plain)[6], 0x00);
    std::string log = lab.log();
    EXPECT_EQ(log.find(hex(Bytes(kPassword, kPassword + 8))), std::string::npos);
    EXPECT_EQ(log.find(hex(Bytes(kPassword + 1, kPassword + 7))), std::string::npos);
    Bytes hash = hex(kHash);
    EXPECT_EQ(log.find(hex(Bytes(hash.begin(), hash.begin() + 4))), std::string::npos);
    // The requests are there, the name of who logged in too, each secret
    // byte as "--".
    EXPECT_NE(log.find(" 17 00 16 18 -- -- -- -- -- -- -- -- 00 01 0A 53 55 50"), std::string::npos) << log;
    EXPECT_NE(log.find(" 17 00 17 14 00 01 0A 53 55 50 45 52 56 49 53 4F 52 -- -- -- -- -- -- -- -- --\n"),
              std::string::npos) << log;
}

TEST(FileServer, AnswersTheServiceQueriesSentToIt) {
    Lab lab{lab_json()};
    Client c;
    nwclient::NodeAddress sap = Client::box(lab.ping_address("FS1"));
    sap.socket = 0x0452;
    for (const auto& [query, op] : std::vector<std::pair<std::string, std::string>>{
             {"00 03 00 04", "00 04"}, {"00 01 FF FF", "00 02"}}) {
        ASSERT_TRUE(c.carrier().send(4, sap, 0x0452, hex(query)));
        Bytes r;
        nwclient::Packet p;
        ASSERT_TRUE(c.next(&r, 1000, &p));
        ASSERT_EQ(r.size(), 66u);
        EXPECT_EQ(hex(Bytes(r.begin(), r.begin() + 4)), op + " 00 04");
        EXPECT_STREQ(reinterpret_cast<const char*>(&r[4]), "FS1");
        EXPECT_EQ(hex(Bytes(r.begin() + 52, r.begin() + 62)), hex(hex(lab.ping_address("FS1"))));
        EXPECT_EQ(hex(Bytes(r.begin() + 62, r.end())), "04 51 00 01");
        EXPECT_EQ(p.source.socket, 0x0452);
    }
    // Other types are not its business.
    ASSERT_TRUE(c.carrier().send(4, sap, 0x0452, hex("00 03 00 07")));
    Bytes r;
    EXPECT_FALSE(c.next(&r, 200));
}

TEST(FileServer, TheBinderyFileListsTheServerToo) {
    Lab lab{lab_json()};
    std::string b = slurp(lab.bindery_path());
    EXPECT_NE(b.find("object GONE 8003 00000000:7f0000010001:8116\nobject Q1 0003\nobject FS1 0004 00000000:"),
              std::string::npos) << b;
}

TEST(FileServer, TheLabFileNeverHoldsAPasswordInClear) {
    struct Case {
        std::string server, error;
    };
    const std::vector<Case> cases{
        {R"({"name": "FS1", "users": [{"name": "U", "password": "SECRET"}]})",
         "file_server.users[0].password: a password is never kept in clear: give its \"password_hash\" (zezur-sim --hash-password ID)"},
        {R"({"name": "FS1", "users": [{"name": "U", "password_hash": "abc"}]})",
         "file_server.users[0].password_hash: expected the password's hash, 32 hex digits (zezur-sim --hash-password)"},
        {R"({"name": "FS1", "users": [{"name": "U"}, {"name": "V", "id": 1}]})",
         "file_server.users[1].id: a second user with that ID"},
        {R"({"name": "FS1", "users": [{"name": "U", "id": "0x10000001"}]})",
         "file_server.users[0].id: expected a number 1 to 268435456"},
        {R"({"name": "PS-ONE"})", "file_server.name: a second object named PS-ONE"},
        {R"({"users": []})", "file_server: a file server needs a \"name\""},
    };
    TempDir dir;
    for (const Case& c : cases) {
        std::string lab = dir.write("lab.json", R"({"boxes": [{"name": "PS-ONE"}], "file_server": )" + c.server + "}");
        Result r = run(binary("zezur-sim"), {lab});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "zezur-sim: " + lab + ": " + c.error + "\n");
    }
}

TEST(FileServer, HashPasswordMakesTheHashOfALabFile) {
    struct Case {
        std::vector<std::string> args;
        std::string input, out, err;
        int status;
    };
    const std::vector<Case> cases{
        {{"--hash-password", "05000026"}, "HELLO123\n", std::string(kHash) + "\n", "", 0},
        {{"--hash-password", "5000026"}, "hello123", std::string(kHash) + "\n", "", 0},
        {{"--hash-password", "05000026"}, "", "a664f66b4f4a7ef2c649f5e2d21cfc71\n", "", 0},
        {{"--hash-password", "0"}, "X\n", "",
         "zezur-sim: --hash-password 0: expected an object ID, 1 to 8 hex digits (a user's \"id\")\n", 1},
        {{"--hash-password", "1"}, std::string(128, 'A') + "\n", "",
         "zezur-sim: --hash-password: a password is at most 127 bytes\n", 1},
    };
    for (const Case& c : cases) {
        Result r = run(binary("zezur-sim"), c.args, {}, c.input);
        EXPECT_EQ(r.out, c.out) << c.args[1];
        EXPECT_EQ(r.err, c.err) << c.args[1];
        EXPECT_EQ(r.status, c.status) << c.args[1];
    }
    // It makes a hash and nothing else: no lab starts with it.
    Result r = run(binary("zezur-sim"), {"--hash-password", "1", "lab.json"}, {}, "X\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1),
              "zezur-sim: --hash-password takes an ID and nothing else\n");
}

}  // namespace
}  // namespace zt
