// qnlist over 1000 boxes of one emulator, each of four ports sent back to
// back: all answering, against list_poller asking as many boxes at once
// over a bare UDP socket; and 40 of them switched off, spread over the
// bindery, against the reply limit of 180 ticks, which a silent box costs
// however many others are asked meanwhile.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "benchkit.h"

namespace {

// Ports per box, used both to write the lab and to work out the rows expected of qnlist, so the
// two stay in step.
constexpr int kPorts = 4;
// qnlist's exchanges in flight, and so the poller's window.
constexpr int kWindow = 128;
// A fast tick for the silent boxes: 180 ticks are 0.9 s.
constexpr double kFastHz = 200;
// kFastHz is a double, so this is no integer division: 180 / 200 gives 0.9 s.
constexpr double kReplyLimit = 180 / kFastHz;

// Builds the emulator's lab as JSON, box by box. With silent_every 0 the test below stops before
// the modulo, so no box is silent and nothing divides by zero; with 25, boxes 25, 50 and so on up
// to 1000 are.
std::string lab(int n, int silent_every) {
    std::string lab = "{\"boxes\": [";
    for (int i = 1; i <= n; ++i) {
        lab += bench::format("%s{\"name\": \"PS-%06d\"", i > 1 ? ",\n" : "", i);
        if (silent_every && i % silent_every == 0) {
            lab += ", \"silent\": true}";
            continue;
        }
        lab += bench::format(", \"ports\": [{\"name\": \"LPT1\", \"owner\": \"PSERV%d\"}", i);
        for (int p = 2; p <= kPorts; ++p) lab += bench::format(", {\"name\": \"LPT%d\"}", p);
        lab += "], \"faults\": {\"all\": {\"gap\": 0}}}";
    }
    return lab + "]}\n";
}

// The search resumes one character after each hit, so overlapping matches would count too; neither
// text sought here can overlap itself.
std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// qnlist's output for n boxes of which silent said nothing: every other
// box's rows, and one line for each silent one.
bool listed(const std::string& out, int n, int silent) {
    std::size_t lines = count(out, "\n");
    // Only counts are compared, not names or order. For 1000 boxes with 40 silent, the output must
    // hold 2 + 960 * 4 + 40 = 3882 lines, 40 of them the no-response line.
    return count(out, "no response from ZE-ZUR\n") == static_cast<std::size_t>(silent) &&
           lines == static_cast<std::size_t>(2 + (n - silent) * kPorts + silent);
}

// Takes a copy, so sorting leaves the caller's samples in order. Seven values give the fourth
// smallest, an even number the upper of the middle two, and none gives 0, which callers must not
// divide by.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    bench::Options opts = bench::parse_options(argc, argv);
    const std::string answering = "list: qnlist over 1000 answering boxes";
    const std::string silent_name = "list: qnlist over 1000 boxes, 40 silent, in reply limits";
    std::string sim_path = bench::program(opts, "zezur-sim");
    std::string qnlist = bench::program(opts, "qnlist");
    std::string poller = bench::program(opts, "list_poller");
    // A missing program marks both figures unmeasured but is no failure, hence status 0; an
    // emulator that doesn't come up returns 1.
    if (sim_path.empty() || qnlist.empty() || poller.empty()) {
        bench::unmeasured(answering, "<= 1.25", "a program or a helper not built");
        bench::unmeasured(silent_name, "<= 1.2", "a program or a helper not built");
        return 0;
    }
    const int boxes = opts.smoke ? 10 : 1000;
    const int runs = opts.smoke ? 1 : 7;
    int failed = 0;

    {
        bench::Sim sim(sim_path, lab(boxes, 0));
        if (!sim.ok() || static_cast<int>(sim.boxes().size()) != boxes) {
            bench::unmeasured(answering, "<= 1.25", sim.ok() ? "the emulator lacks boxes" : sim.error());
            return 1;
        }
        // mkstemp writes the chosen name into this array, so it must be writable; the poller is
        // later given that name.
        char list[] = "/tmp/zezur-list-XXXXXX";
        int fd = mkstemp(list);
        if (fd < 0) return 1;
        std::string lines;
        for (const bench::LabBox& b : sim.boxes()) {
            // The poller's line format: the UDP port in host order, a space, then the address in
            // hex, two digits a byte.
            lines += bench::format("%u ", ntohs(b.udp.sin_port));
            for (uint8_t c : b.ipx) lines += bench::format("%02X", c);
            lines += "\n";
        }
        // A short write has to stop the run: the poller judges itself by the boxes it read, so a
        // cut list would still exit 0 with too good a time.
        if (write(fd, lines.data(), lines.size()) != static_cast<ssize_t>(lines.size())) return 1;
        close(fd);
        std::vector<double> ours, bare;
        // The two programs take turns, so a slow change in the machine's load falls on both
        // medians.
        for (int i = 0; i < runs; ++i) {
            bench::Run r = bench::run(qnlist, {}, {{"NW_BINDERY", sim.bindery()}});
            // Only whole runs are timed, as one that lost boxes could look fast. Each other run
            // counts in failed, and a single one turns the verdict to MISSED whatever the ratio.
            if (r.status == 0 && listed(r.out, boxes, 0)) ours.push_back(r.wall);
            else ++failed;
            // The poller exits 0 only when every box's reply came whole, so its status is check
            // enough.
            bench::Run p = bench::run(poller, {list, std::to_string(kWindow)});
            if (p.status == 0) bare.push_back(p.wall);
        }
        unlink(list);
        double a = median(ours), b = median(bare);
        std::printf("answering: qnlist %zu of %d runs whole, median %.4f s; poller %zu, median %.4f s\n",
                    ours.size(), runs, a, bare.size(), b);
        // Also keeps a / b from dividing by the 0 that median gives for no samples.
        if (ours.empty() || bare.empty())
            bench::unmeasured(answering, "<= 1.25", ours.empty() ? "qnlist missed boxes" : "the poller failed");
        else
            bench::figure(answering, bench::duration(a),
                          bench::duration(b) + bench::format(" (bare poller, %d at once)", kWindow),
                          bench::ratio(a / b), "<= 1.25",
                          failed ? "MISSED (boxes missing)" : bench::verdict(a / b <= 1.25));
    }

    {
        const int every = opts.smoke ? 5 : 25;
        // Matches the number lab() marks silent: 1000 / 25 = 40, or 10 / 5 = 2 in a smoke run.
        const int silent = boxes / every;
        // One string serves both the emulator and qnlist's IPX_TICK_HZ; kReplyLimit holds only
        // while that rate is kFastHz.
        const std::string hz = bench::format("%g", kFastHz);
        bench::Sim sim(sim_path, lab(boxes, every), hz);
        if (!sim.ok()) {
            bench::unmeasured(silent_name, "<= 1.2", sim.error());
            return 1;
        }
        std::vector<double> walls;
        int wrong = 0;
        for (int i = 0; i < (opts.smoke ? 1 : 3); ++i) {
            bench::Run r = bench::run(qnlist, {}, {{"NW_BINDERY", sim.bindery()}, {"IPX_TICK_HZ", hz}});
            if (r.status == 0 && listed(r.out, boxes, silent)) walls.push_back(r.wall);
            else ++wrong;
        }
        double w = median(walls);
        std::printf("silent: %zu runs whole, %d not, median %.4f s, reply limit %.3f s\n",
                    walls.size(), wrong, w, kReplyLimit);
        // A median of 0.99 s gives 0.99 / 0.9 = 1.1 and passes; the bound of 1.2 lies at 1.08 s.
        if (walls.empty())
            bench::unmeasured(silent_name, "<= 1.2", "qnlist's output was not whole");
        else
            bench::figure(silent_name, bench::duration(w),
                          bench::duration(kReplyLimit) + " (180 ticks at 200 Hz)",
                          bench::ratio(w / kReplyLimit), "<= 1.2",
                          wrong ? "MISSED (output not whole)" : bench::verdict(w / kReplyLimit <= 1.2));
    }
    // A missed bound shows in the printed verdict, not in this status.
    return 0;
}
