// Replies of many packets sent back to back, as a box on a LAN sends them,
// and packets that are no answer: what came before a request, and what
// comes from another node. Each case runs ROBUST_BURST_RUNS times (the CI a
// few, scripts/robust many) while bounded burners keep every core busy, so
// that a program wakes long after the burst is in.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "harness.h"
#include "robust.h"

namespace rt {
namespace {

// One spinning thread per core for as long as the suite runs, and never
// longer than a cap, so that a hung test cannot leave them burning.
class Burners {
public:
    Burners() {
        unsigned n = std::max(1u, std::thread::hardware_concurrency());
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(600);
        for (unsigned i = 0; i < n; ++i)
            threads_.emplace_back([this, until] {
                volatile unsigned long spin = 0;
                while (!stop_.load(std::memory_order_relaxed) &&
                       std::chrono::steady_clock::now() < until)
                    for (int k = 0; k < 100000; ++k) spin = spin + 1;
            });
    }
    ~Burners() {
        stop_ = true;
        for (auto& t : threads_) t.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

std::string ports_json(const std::string& prefix, int n) {
    std::string s;
    for (int i = 1; i <= n; ++i) {
        char port[64];
        std::snprintf(port, sizeof port, R"(%s{"name": "%s%02d"})", i > 1 ? ", " : "",
                      prefix.c_str(), i);
        s += port;
    }
    return s;
}

// Every box sends back to back, whatever the emulator's default.
std::string box_json(const std::string& name, const std::string& ports,
                     const std::string& faults = "") {
    return R"({"name": ")" + name + R"(", "ports": [)" + ports +
           R"(], "faults": {"all": {"gap": 0})" + faults + "}}";
}

const std::string kLab = R"({"boxes": [)" + box_json("PS-3", ports_json("THREE", 3)) + ", " +
                         box_json("PS-8", ports_json("EIGHT", 8), R"(, "pserver": {"split": 100})") +
                         ", " + box_json("PS-64", ports_json("SIXTYFOUR", 64)) + ", " +
                         box_json("PS-AFTER", ports_json("AFTER", 1)) + ", " +
                         box_json("PS-ELSE", ports_json("ELSE", 2), R"(, "all": {"gap": 0, "other_node": true})") +
                         "]}";

// A four-port box, then a switched-off one: PS-A's tail comes in while PS-OFF is asked.
std::string off_lab(const std::string& gap) {
    return R"({"boxes": [{"name": "PS-A", "ports": [{"name": "A1"}, {"name": "A2"},
        {"name": "A3"}, {"name": "TARGET"}], "faults": {"all": {"gap": )" + gap + R"(}}},
        {"name": "PS-OFF", "silent": true}]})";
}

std::string row(const std::string& box, const std::string& port) {
    char line[256];
    std::snprintf(line, sizeof line, "%-22s:%-22s:%-22s\n", box.c_str(), port.c_str(),
                  "--- NONE ---");
    return line;
}

std::string rows(const std::string& box, const std::string& prefix, int shown) {
    std::string s;
    for (int i = 1; i <= shown; ++i) {
        char port[64];
        std::snprintf(port, sizeof port, "%s%02d", prefix.c_str(), i);
        s += row(box, port);
    }
    return s;
}

const std::string kBanner = zt::kConsoleBanner;
const std::string P = "ZE-ZUR>";
const std::string kSets = "set nw_timeout=30\nset polltime=5\nset nw_job_wait=5\nquit\n";
const std::string kSetLines = "set nw_timeout=30:complete\n" + P + "set polltime=5:complete\n" +
                              P + "set nw_job_wait=5:complete\n" + P;

std::string show_all(const std::string& box, const std::string& port) {
    std::string s = "machine_name      :" + box +
                    "\nnw_search_mode    :auto\nnw_packet         :ETHERNET_II\n"
                    "nw_timeout        :30\nnw_mode           :PSERVER\nnw_mode_change    :NO\n";
    for (int n = 0; n < 8; ++n) s += "login_fserver" + std::to_string(n) + "    :\n";
    return s + "polltime          :5\nportname          :" + port + "\n";
}

// A box's address as qnstat prints it: network:node:socket, lower case.
std::string printed_address(const zt::Lab& lab, const std::string& box) {
    std::string hex = lab.ping_address(box);
    for (char& c : hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return hex.substr(0, 8) + ":" + hex.substr(8, 12) + ":8116";
}

struct Case {
    const char* label;
    std::string program;
    std::vector<std::string> args;
    std::string input;
    std::string out;         // exact, or (contains) a part of it
    bool contains;
    std::string err;
    int status;
};

void run_cases(const zt::Lab& lab, const std::vector<Case>& cases) {
    const int runs = count("ROBUST_BURST_RUNS", 2);
    Burners burners;
    for (const Case& c : cases) {
        int failed = 0;
        for (int i = 0; i < runs; ++i) {
            zt::Result r = zt::run(c.program, c.args, lab.env(), c.input);
            bool good = (c.contains ? r.out.find(c.out) != std::string::npos : r.out == c.out) &&
                        r.err == c.err && r.status == c.status;
            if (!good && failed++ == 0) ADD_FAILURE() << c.label << ", run " << i << ": " << show(r);
        }
        EXPECT_EQ(failed, 0) << c.label << ": failed " << failed << " of " << runs;
        std::printf("%s: %d runs, %d failed\n", c.label, runs, failed);
    }
}

const std::string kHeader =
    "Name                  :Port name             :Owner\n"
    "--------------------------------------------------------------------\n";

TEST(Burst, BackToBackAndForeignReplies) {
    zt::Lab lab(kLab);
    const std::string no_reply = "no response from ZE-ZUR\n";
    const std::string ask = "Type ZE-ZUR's name that you will operate:";
    run_cases(lab, {
        {"qnlist", "qnlist", {}, "",
         kHeader + rows("PS-3", "THREE", 3) + rows("PS-8", "EIGHT", 4) +
             rows("PS-64", "SIXTYFOUR", 4) + rows("PS-AFTER", "AFTER", 1) + no_reply,
         false, "", 0},
        {"qnstat by a port of PS-8", "qnstat", {"eight01"}, "",
         printed_address(lab, "PS-8"), true, "", 0},
        {"qnstat by the port after PS-64", "qnstat", {"after01"}, "",
         printed_address(lab, "PS-AFTER"), true, "", 0},
        {"console at PS-64", "vspcon", {"ps-64"}, kSets, kBanner + P + kSetLines, false, "", 0},
        {"console show all at PS-8", "vspcon", {"ps-8"}, "show all\n" + kSets,
         kBanner + P + show_all("PS-8", "EIGHT01") + P + kSetLines, false, "", 0},
        {"console at another node", "vspcon", {"ps-else"}, "", no_reply + ask, false, "", 0},
        {"qnstat at another node", "qnstat", {"ps-else"}, "", no_reply, false, "", 1},
        {"qnq at another node", "qnq", {"ps-else"}, "", no_reply, false, "", 1},
        {"qnping at another node", "qnping", {lab.ping_address("PS-ELSE")}, "",
         "Searching for ZE-ZUR...\nSuch ZE-ZUR does not exist\n", false, "", 0},
    });
}

TEST(Burst, AnAnswerComesFromTheBoxAsked) {
    for (const char* gap : {"20", "0"}) {
        SCOPED_TRACE(std::string("gap ") + gap);
        zt::Lab lab(off_lab(gap));
        run_cases(lab, {{"qnstat target", "qnstat", {"target"}, "", "no such ZE-ZUR:target\n",
                         false, "", 1}});
    }
}

}  // namespace
}  // namespace rt
