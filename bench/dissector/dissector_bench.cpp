// tshark with the box protocol's dissector against tshark without it, over
// captures made here:
//
// - 200,000 UDP datagrams of random bytes between ports that no dissector
//   claims. UDP asks every heuristic on all UDP about each of them, so a
//   Lua heuristic there would cost a call into Lua a packet; at its
//   defaults the dissector registers none, and must cost nothing (target
//   1.05). The same with zezur_ipx_udp.heuristic turned on is reported:
//   what a user who asks for it pays.
// - the lab's tour at its default ports, which the dissector decodes whole
//   with no preference set: as the lab writes it, and repeated to about
//   200,000 packets, where the decoding itself is what is measured. Both
//   reported: the plugin does work there that tshark alone does not.
//
// Each figure is tshark's processor time (user and system) for reading the
// whole capture, the median of rounds in which the ways of reading take
// turns. tshark runs with a home of its own, so that no personal
// preference or plugin counts; a dissector installed among Wireshark's
// global plugins would be in the baseline too, and then nothing is
// measured.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "benchkit.h"
#include "pcap.h"

namespace {

const std::string kDissector = ZEZUR_SOURCE_DIR "/wireshark/zezur.lua";
const std::string kLab = ZEZUR_SOURCE_DIR "/lab";
constexpr const char* kTarget = "ratio <= 1.05";

// The absolute path of a program in PATH; "" when there is none.
std::string in_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        std::string p = dir + "/" + name;
        if (!dir.empty() && access(p.c_str(), X_OK) == 0) return p;
    }
    return "";
}

// 200000 as "200,000".
std::string grouped(long n) {
    std::string digits = std::to_string(n);
    for (auto at = static_cast<long>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<std::size_t>(at), ",");
    return digits;
}

// A folder for the captures and tshark's home, removed at the end.
struct Scratch {
    std::string dir;
    Scratch() {
        std::string t = std::filesystem::temp_directory_path() / "zezur-dissector-bench.XXXXXX";
        if (mkdtemp(t.data())) dir = t;
    }
    ~Scratch() {
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
};

struct Tshark {
    std::string path;
    bench::Env env;   // HOME: the scratch folder

    // tshark ARGS, its standard output kept.
    bench::Run query(std::vector<std::string> args) const { return bench::run(path, args, env); }

    // tshark reading the whole capture as it would to show it, the summary
    // lines thrown away (a shell that execs it sends them to /dev/null).
    bench::Run read(const std::string& capture, const std::vector<std::string>& options) const {
        std::vector<std::string> args{"-c", "exec \"$0\" \"$@\" >/dev/null", path, "-n", "-r",
                                      capture};
        args.insert(args.end(), options.begin(), options.end());
        return bench::run("/bin/sh", args, env);
    }

    // The number of packets that FILTER selects with the dissector loaded.
    long count(const std::string& capture, const std::string& filter) const {
        bench::Run r = query({"-n", "-X", "lua_script:" + kDissector, "-r", capture, "-Y", filter,
                              "-T", "fields", "-e", "frame.number"});
        if (r.status != 0) return -1;
        long n = 0;
        for (char c : r.out) n += c == '\n';
        return n;
    }
};

// The UDP ports that some dissector claims, the box protocol's included,
// as tshark -G decodes lists them.
std::set<unsigned> claimed_ports(const Tshark& tshark) {
    bench::Run r = tshark.query({"-G", "decodes", "-X", "lua_script:" + kDissector});
    std::set<unsigned> ports;
    std::stringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        unsigned port;
        if (std::sscanf(line.c_str(), "udp.port\t%u", &port) == 1) ports.insert(port);
    }
    return ports;
}

// n datagrams of 16 to 512 random bytes between 64 hosts, each on a port of
// the dynamic range that no dissector claims, the same for every run.
bool random_capture(const std::string& path, long n, const std::set<unsigned>& claimed,
                    std::string* error) {
    std::vector<uint16_t> ports;
    for (unsigned p = 49152; p <= 65535; ++p)
        if (!claimed.count(p)) ports.push_back(static_cast<uint16_t>(p));
    std::shared_ptr<sim::PcapFile> file;
    if (nwclient::Status s = sim::PcapFile::create(path, sim::PcapFile::Link::raw_ip, &file); !s.ok()) {
        *error = s.message();
        return false;
    }
    std::mt19937 random(20481);
    std::uniform_int_distribution<std::size_t> port(0, ports.size() - 1);
    std::uniform_int_distribution<uint32_t> host(1, 64), size(16, 512), byte(0, 255);
    uint8_t payload[512], record[sim::kMaxRecord];
    for (long i = 0; i < n; ++i) {
        sockaddr_in from{}, to{};
        from.sin_family = to.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(0x0A010000 | host(random));
        to.sin_addr.s_addr = htonl(0x0A010000 | host(random));
        from.sin_port = htons(ports[port(random)]);
        to.sin_port = htons(ports[port(random)]);
        std::size_t len = size(random);
        for (std::size_t b = 0; b < len; ++b) payload[b] = static_cast<uint8_t>(byte(random));
        file->write({record, sim::udp_record(from, to, {payload, len}, record)});
    }
    return true;
}

// The lab's tour at its default ports, captured by the emulator: in a
// network namespace of its own, whose ports are all free (a user namespace
// makes it for anyone but root).
bool lab_capture(const bench::Options& opts, const std::string& path, std::string* error) {
    std::string unshare = in_path("unshare");
    if (unshare.empty()) {
        *error = "no unshare(1)";
        return false;
    }
    std::vector<std::string> args{"--net"};
    if (geteuid() != 0) args.push_back("--map-root-user");
    for (std::string a : {"/bin/sh", "-c", "ip link set lo up && exec \"$0\" --tour"})
        args.push_back(a);
    args.push_back(kLab);
    bench::Run r = bench::run(unshare, args,
                              {{"LAB_BIN", opts.bin}, {"LAB_PCAP", path}, {"IPX_TICK_HZ", "200"}});
    if (r.status != 0 || access(path.c_str(), R_OK) != 0) {
        *error = bench::format("the lab's tour in a namespace of its own ended with status %d",
                               r.status);
        return false;
    }
    return true;
}

// The capture at path, doubled `times` times over by mergecap; the count
// of packets is multiplied by 2^times.
bool repeated(const std::string& mergecap, const std::string& path, int times,
              const std::string& out) {
    std::string from = path;
    for (int i = 0; i < times; ++i) {
        std::string to = out + (i % 2 ? ".b" : ".a");
        if (bench::run(mergecap, {"-a", "-F", "pcap", "-w", to, from, from}).status != 0)
            return false;
        from = to;
    }
    std::filesystem::rename(from, out);
    return true;
}

// One way of reading a capture, and its runs.
struct Reading {
    const char* what;
    std::vector<std::string> options;
    std::vector<double> cpu, wall;
    int failures = 0;

    double median() const { return bench::summarize(cpu).median; }
};

const std::vector<std::string> kWith{"-X", "lua_script:" + kDissector};

void time_readings(const Tshark& tshark, const std::string& capture,
                   std::vector<Reading>& readings, int rounds) {
    for (auto& r : readings) tshark.read(capture, r.options);   // the page cache
    for (int i = 0; i < rounds; ++i) {
        for (auto& r : readings) {
            bench::Run run = tshark.read(capture, r.options);
            if (run.status != 0) {
                ++r.failures;
                continue;
            }
            r.cpu.push_back(run.cpu);
            r.wall.push_back(run.wall);
        }
    }
    for (auto& r : readings) {
        bench::Stats c = bench::summarize(r.cpu), w = bench::summarize(r.wall);
        std::printf("%s: %s: %zu runs, CPU min %.3f s median %.3f s max %.3f s, "
                    "wall median %.3f s, %d failed\n",
                    capture.substr(capture.rfind('/') + 1).c_str(), r.what, c.n, c.min, c.median,
                    c.max, w.median, r.failures);
    }
}

// Whether every reading ran at least once; else a row that says so.
bool all_ran(const std::vector<Reading>& readings, const std::string& figure,
             const std::string& target) {
    for (const auto& r : readings) {
        if (r.cpu.empty()) {
            bench::unmeasured(figure, target, bench::format("tshark %s failed", r.what));
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    bench::Options opts = bench::parse_options(argc, argv);
    const long packets = opts.smoke ? 1000 : 200000;
    const std::string random_figure = bench::format(
        "dissector: tshark over %s UDP datagrams of random bytes on unclaimed ports, with the "
        "plugin at its defaults (CPU, median)", grouped(packets).c_str());
    Scratch scratch;
    Tshark tshark{in_path("tshark"), {{"HOME", scratch.dir}}};
    std::string mergecap = in_path("mergecap");
    if (tshark.path.empty() || mergecap.empty() || scratch.dir.empty()) {
        bench::unmeasured(random_figure, kTarget,
                          scratch.dir.empty() ? "no scratch folder" : "no tshark or mergecap");
        return 0;
    }
    if (tshark.query({"-G", "plugins"}).out.find("zezur.lua") != std::string::npos) {
        bench::unmeasured(random_figure, kTarget,
                          "the dissector is installed among Wireshark's plugins: "
                          "tshark without it cannot be run");
        return 0;
    }
    const int rounds = opts.smoke ? 1 : 7;
    int status = 0;

    std::string random = scratch.dir + "/random.pcap", error;
    if (!random_capture(random, packets, claimed_ports(tshark), &error)) {
        bench::unmeasured(random_figure, kTarget, error);
        return 1;
    }
    std::vector<Reading> readings{
        {"without the plugin", {}, {}, {}, 0},
        {"with the plugin", kWith, {}, {}, 0},
        {"with the plugin and its heuristic on", kWith, {}, {}, 0}};
    for (const char* o : {"-o", "zezur_ipx_udp.heuristic:TRUE"}) readings[2].options.push_back(o);
    time_readings(tshark, random, readings, rounds);
    if (all_ran(readings, random_figure, kTarget)) {
        double base = readings[0].median(), with = readings[1].median(),
               heuristic = readings[2].median();
        std::string baseline = bench::duration(base) + " (without)";
        bench::figure(random_figure, bench::duration(with), baseline, bench::ratio(with / base),
                      kTarget, bench::verdict(with / base <= 1.05));
        bench::figure("dissector: the same, with zezur_ipx_udp.heuristic turned on",
                      bench::duration(heuristic), baseline, bench::ratio(heuristic / base),
                      "reported", "reported");
    } else {
        status = 1;
    }

    // The lab's own capture: every packet of it is IPX.
    const char* lab_figure = "dissector: tshark over the lab's tour at its default ports";
    std::string lab = scratch.dir + "/lab.pcap";
    if (!lab_capture(opts, lab, &error)) {
        bench::unmeasured(lab_figure, "reported", error);
        return status;
    }
    long total = tshark.count(lab, "frame"), decoded = tshark.count(lab, "ipx");
    std::string v = total > 0 && decoded == total
                        ? "reported"
                        : bench::format("MISSED (%ld of %ld packets read as IPX)", decoded, total);
    const int doublings = opts.smoke ? 1 : 12;
    std::string many = scratch.dir + "/lab-repeated.pcap";
    bool have_many = repeated(mergecap, lab, doublings, many);
    struct {
        std::string capture;
        std::string figure;
        int rounds;
    } labs[] = {
        {lab, bench::format("%s (%ld packets, %ld of them read as IPX with no preference "
                            "set), with the plugin (CPU, median)", lab_figure, total, decoded),
         opts.smoke ? 1 : 15},
        {many, bench::format("%s repeated to %s packets, with the plugin (CPU, median)",
                             lab_figure, grouped(total << doublings).c_str()),
         rounds},
    };
    for (auto& l : labs) {
        if (l.capture == many && !have_many) {
            bench::unmeasured(l.figure, "reported", "mergecap failed");
            status = 1;
            continue;
        }
        std::vector<Reading> two{{"without the plugin", {}, {}, {}, 0},
                                 {"with the plugin", kWith, {}, {}, 0}};
        time_readings(tshark, l.capture, two, l.rounds);
        if (!all_ran(two, l.figure, "reported")) {
            status = 1;
            continue;
        }
        double base = two[0].median(), with = two[1].median();
        bench::figure(l.figure, bench::duration(with), bench::duration(base) + " (without)",
                      bench::ratio(with / base), "reported", v);
    }
    return status;
}
