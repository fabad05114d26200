// zezur-exporter against the emulator's lab: the metrics of a poll, field
// by field and by promtool; a real Prometheus scraping it and alerting;
// silent boxes waited out side by side; a change made with vspcon; a
// bindery that goes bad or loses a box; the stop in the middle of a poll;
// the exporter's own series before any poll; the exposition of the lab
// against its stored copy; the monitoring pack's dashboard against a real
// Prometheus;
// hostile names and twin ports, and clients that connect and say nothing.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <crypt.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dosbox.h"
#include "file_server.h"
#include "harness.h"
#include "hostile.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

int free_port() { return nwtest::free_loopback_port(SOCK_STREAM); }

// A connection to the port of a numeric address, -1 when none.
int connect_to(int port, const std::string& host) {
    sockaddr_in a{};
    sockaddr_in6 a6{};
    sockaddr* to = reinterpret_cast<sockaddr*>(&a);
    socklen_t size = sizeof a;
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1) {
        a6.sin6_family = AF_INET6;
        a6.sin6_port = a.sin_port;
        if (inet_pton(AF_INET6, host.c_str(), &a6.sin6_addr) != 1) return -1;
        to = reinterpret_cast<sockaddr*>(&a6);
        size = sizeof a6;
    }
    int fd = socket(to->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(fd, to, size) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// An answer to a request: its status line, its header lines and its body.
struct Answer {
    std::string status;   // "HTTP/1.1 200 OK"
    std::string body;
    std::string head;     // the header lines, each ending in CR LF
    // The value of a header line, "" when there is none.
    std::string header(const std::string& name) const {
        std::istringstream in(head);
        for (std::string line; std::getline(in, line);)
            if (line.size() > name.size() + 1 && line.compare(0, name.size() + 2, name + ": ") == 0)
                return line.substr(name.size() + 2, line.size() - name.size() - 3);
        return "";
    }
};

// The parts of what a server sent back; empty when it is no answer.
Answer parse_answer(const std::string& all) {
    auto body = all.find("\r\n\r\n");
    if (body == std::string::npos) return {};
    auto first = all.find("\r\n");
    return {all.substr(0, first), all.substr(body + 4), all.substr(first + 2, body + 2 - first - 2)};
}

// A request of path, with these header lines, to the port of a numeric
// address; empty when nothing answers.
Answer http_request(const std::string& method, int port, const std::string& path,
                    const std::string& host = "127.0.0.1", const std::string& headers = "") {
    int fd = connect_to(port, host);
    if (fd < 0) return {};
    std::string req = method + " " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n" + headers + "\r\n";
    if (write(fd, req.data(), req.size()) != static_cast<ssize_t>(req.size())) {
        close(fd);
        return {};
    }
    std::string all;
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) all.append(buf, static_cast<size_t>(n));
    close(fd);
    return parse_answer(all);
}

Answer http_answer(int port, const std::string& path, const std::string& host = "127.0.0.1",
                   const std::string& headers = "") {
    return http_request("GET", port, path, host, headers);
}

// Many requests at once, each on a connection of its own, all read on one
// thread: what each got back and when its connection ended.
class Crowd {
public:
    // Sends GET of each path, with these header lines, to the loopback port.
    Crowd(int port, const std::vector<std::string>& paths, const std::string& headers = "")
        : began_(Clock::now()) {
        for (const std::string& path : paths) {
            Member m;
            m.fd = connect_to(port, "127.0.0.1");
            std::string req = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n" + headers + "\r\n";
            if (m.fd < 0 || write(m.fd, req.data(), req.size()) != static_cast<ssize_t>(req.size())) {
                if (m.fd >= 0) close(m.fd);
                m.fd = -1;
                m.ended = 0;
            } else {
                fcntl(m.fd, F_SETFL, fcntl(m.fd, F_GETFL) | O_NONBLOCK);
            }
            members_.push_back(std::move(m));
        }
    }
    ~Crowd() {
        for (Member& m : members_)
            if (m.fd >= 0) close(m.fd);
    }
    // Reads until every connection has ended or the seconds have passed;
    // whether all ended.
    bool finish(double seconds) {
        auto until = Clock::now() + std::chrono::duration<double>(seconds);
        std::vector<pollfd> fds;
        while (Clock::now() < until) {
            fds.clear();
            for (Member& m : members_)
                if (m.fd >= 0) fds.push_back({m.fd, POLLIN, 0});
            if (fds.empty()) return true;
            if (::poll(fds.data(), fds.size(), 20) < 0) return false;
            for (Member& m : members_) {
                if (m.fd < 0) continue;
                char buf[8192];
                ssize_t n;
                while ((n = read(m.fd, buf, sizeof buf)) > 0) m.got.append(buf, static_cast<size_t>(n));
                if (n == 0 || (n < 0 && errno != EAGAIN)) {
                    close(m.fd);
                    m.fd = -1;
                    m.ended = std::chrono::duration<double>(Clock::now() - began_).count();
                }
            }
        }
        return std::none_of(members_.begin(), members_.end(), [](const Member& m) { return m.fd >= 0; });
    }
    std::size_t size() const { return members_.size(); }
    Answer answer(std::size_t i) const { return parse_answer(members_[i].got); }
    const std::string& raw(std::size_t i) const { return members_[i].got; }
    // Seconds from the crowd's start to the end of the connection; -1 when
    // it has not ended.
    double ended(std::size_t i) const { return members_[i].ended; }
    // An answer whose body is as long as its Content-Length says.
    bool complete(std::size_t i) const {
        Answer a = answer(i);
        std::string length = a.header("Content-Length");
        return !a.status.empty() && !length.empty() && a.body.size() == std::stoul(length);
    }

private:
    struct Member {
        int fd = -1;
        std::string got;
        double ended = -1;
    };
    Clock::time_point began_;
    std::vector<Member> members_;
};

// The body of GET path from the port of a numeric address; "" when
// nothing answers.
std::string http_get(int port, const std::string& path, const std::string& host = "127.0.0.1") {
    return http_answer(port, path, host).body;
}

// Waits, looking every 50 ms, until ok() or the seconds have passed.
bool eventually(const std::function<bool()>& ok, double seconds = 20) {
    auto until = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < until) {
        if (ok()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return ok();
}

// A program of ours or of the system, running until stopped by its id.
class Process {
public:
    Process(const std::string& path, const std::vector<std::string>& args, const zt::Env& env) {
        std::vector<std::string> strings{path};
        strings.insert(strings.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& s : strings) argv.push_back(s.data());
        argv.push_back(nullptr);
        std::vector<std::string> envs;
        for (const char* keep : {"PATH", "HOME"})
            if (const char* v = std::getenv(keep)) envs.push_back(std::string(keep) + "=" + v);
        for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
        std::vector<char*> envp;
        for (auto& s : envs) envp.push_back(s.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, err_.path().c_str(), O_WRONLY | O_CREAT, 0600);
        posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Process() {
        if (pid_ > 0) stop(SIGKILL);
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    // Sends the signal and waits: the exit status, 128 + signal if killed.
    int stop(int signal = SIGTERM) {
        ::kill(pid_, signal);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::string err() const { return zt::slurp(err_.path()); }

private:
    struct ErrFile {
        zt::TempDir dir;
        std::string path() const { return dir.file("stderr"); }
    } err_;
    pid_t pid_ = -1;
};

// The exporter on a port of its own of a loopback address against a lab.
struct Exporter {
    Exporter(const zt::Env& env, const std::vector<std::string>& extra = {},
             const std::string& loopback = "127.0.0.1")
        : host(loopback),
          port(free_port()),
          process(zt::binary("zezur-exporter"), args(extra), env) {}
    std::vector<std::string> args(const std::vector<std::string>& extra) const {
        std::vector<std::string> a{"--listen", listen()};
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    }
    // Its --listen, as a scrape's target: "[::1]:PORT" for IPv6.
    std::string listen() const {
        bool v6 = host.find(':') != std::string::npos;
        return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
    }
    std::string metrics() const { return http_get(port, "/metrics", host); }
    // The metrics once a poll begun after this call has ended: the end of
    // the one in progress, then of the next.
    std::string after_poll() const {
        after_end();
        return after_end();
    }
    std::string after_end() const {
        std::string first = value_line(metrics(), "zezur_last_poll_timestamp_seconds");
        std::string m;
        eventually([&] {
            m = metrics();
            std::string now = value_line(m, "zezur_last_poll_timestamp_seconds");
            return !now.empty() && now != first;
        });
        return m;
    }
    // The line of a series, "" when there is none.
    static std::string value_line(const std::string& text, const std::string& series) {
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            if (line.compare(0, series.size() + 1, series + " ") == 0) return line;
        return "";
    }
    static double value(const std::string& text, const std::string& series) {
        std::string line = value_line(text, series);
        return line.empty() ? -1 : std::stod(line.substr(series.size() + 1));
    }
    std::string host;
    int port;
    Process process;
};

// A real Prometheus scraping an exporter (its target ADDRESS:PORT) every
// second and evaluating these rule files, on a free loopback port with its
// storage in a scratch directory.
struct Prometheus {
    Prometheus(const std::string& target, const std::vector<std::string>& rule_files)
        : Prometheus(rule_files, "  - job_name: zezur\n    static_configs:\n"
                                 "      - targets: [\"" + target + "\"]\n") {}
    // With the scrape_configs given.
    Prometheus(const std::vector<std::string>& rule_files, const std::string& scrapes)
        : port(free_port()),
          process(PROMETHEUS,
                  {"--config.file=" + config(scrapes, rule_files),
                   "--storage.tsdb.path=" + dir.file("data"),
                   "--web.listen-address=127.0.0.1:" + std::to_string(port)},
                  {}) {}
    // The answer of the HTTP API to an instant query.
    std::string query(const std::string& q) const {
        std::string encoded;
        for (unsigned char c : q) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            encoded += std::isalnum(c) || c == '_' ? std::string(1, static_cast<char>(c)) : hex;
        }
        return http_get(port, "/api/v1/query?query=" + encoded);
    }
    bool has_result(const std::string& q) const {
        return query(q).find("\"value\":[") != std::string::npos;
    }
    // Whether the alert is firing for the box.
    bool firing(const std::string& alert, const std::string& box) const {
        std::string a = http_get(port, "/api/v1/alerts");
        return a.find("\"" + alert + "\"") != std::string::npos &&
               a.find("\"firing\"") != std::string::npos &&
               a.find("\"" + box + "\"") != std::string::npos;
    }
    std::string config(const std::string& scrapes, const std::vector<std::string>& rule_files) const {
        std::string rules;
        for (const std::string& f : rule_files) rules += std::string(rules.empty() ? "" : ", ") + "\"" + f + "\"";
        return dir.write("prometheus.yml",
            "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
            "rule_files: [" + rules + "]\n"
            "scrape_configs:\n" + scrapes);
    }
    zt::TempDir dir;
    int port;
    Process process;
};

const char* const kLab = R"({
  "boxes": [
    {"name": "PS-LAB1",
     "ports": [{"name": "LASER1", "owner": "PSERV1", "status": "0x1000"}],
     "queue": {"jobs": [{"port": 0, "owner": "ALICE", "size": 12345},
                        {"port": 0, "owner": "BOB", "size": 2048},
                        {"port": 1, "owner": "CAROL", "size": 99}]}},
    {"name": "PS-LAB2",
     "ports": [{"name": "INKJET", "status": "0x0800"},
               {"name": "MATRIX", "owner": "PSERV2", "status": "0x2402"}]},
    {"name": "PS-LAB3", "silent": true},
    {"name": "PS-SHORT", "faults": {"status": {"length": 50}}},
    {"name": "PS-NOADDR", "bindery": "noaddress"}
  ]
})";

// What promtool says of a scrape: "" when it finds nothing wrong.
std::string promtool_faults(const zt::TempDir& dir, const std::string& metrics) {
    std::string file = dir.write("metrics.txt", metrics);
    zt::Result r = zt::run("/bin/sh", {"-c", std::string(PROMTOOL) + " check metrics < " + file});
    return r.status == 0 ? "" : r.out + r.err;
}

TEST(Exporter, OnePollFieldByFieldAndByPromtool) {
    zt::Lab lab(kLab);
    Exporter e(lab.env(), {"--interval", "1"});
    std::string m = e.after_poll();
    struct Row {
        std::string series;
        double value;
    };
    auto status = [](const char* box, const char* port, const char* condition) {
        // Each lab box here numbers its ports in order, and every port name
        // of a box is its own.
        const char* number = std::string(port) == "MATRIX" ? "1" : "0";
        return std::string("zezur_port_status{box=\"") + box + "\",port=\"" + port +
               "\",port_number=\"" + number + "\",condition=\"" + condition + "\"}";
    };
    const Row rows[] = {
        {"zezur_box_up{box=\"PS-LAB1\"}", 1},
        {"zezur_box_up{box=\"PS-LAB2\"}", 1},
        {"zezur_box_up{box=\"PS-LAB3\"}", 0},
        {"zezur_box_up{box=\"PS-SHORT\"}", 0},
        {status("PS-LAB1", "LASER1", "printing"), 1},
        {status("PS-LAB1", "LASER1", "toner_low"), 0},
        {status("PS-LAB2", "INKJET", "toner_low"), 1},
        {status("PS-LAB2", "INKJET", "paper_empty"), 0},
        {status("PS-LAB2", "MATRIX", "paper_empty"), 1},
        {status("PS-LAB2", "MATRIX", "cover_open"), 1},
        {status("PS-LAB2", "MATRIX", "paper_jam"), 1},
        {status("PS-LAB2", "MATRIX", "not_selected"), 0},
        {"zezur_port_info{box=\"PS-LAB1\",port=\"LASER1\",port_number=\"0\",owner=\"PSERV1\"}", 1},
        {"zezur_port_info{box=\"PS-LAB2\",port=\"INKJET\",port_number=\"0\",owner=\"\"}", 1},
        {"zezur_port_info{box=\"PS-LAB2\",port=\"MATRIX\",port_number=\"1\",owner=\"PSERV2\"}", 1},
        {"zezur_queue_jobs{box=\"PS-LAB1\"}", 3},
        {"zezur_queue_bytes{box=\"PS-LAB1\"}", 12345 + 2048 + 99},
        {"zezur_queue_jobs{box=\"PS-LAB2\"}", 0},
    };
    for (const Row& r : rows) EXPECT_EQ(Exporter::value(m, r.series), r.value) << r.series;
    // Eleven conditions a port; no series for a box without an address, nor
    // for what a box did not answer whole.
    // (A plain search: std::regex trips g++'s uninitialized-use warning
    // under the sanitizers.)
    const std::string per_port = "zezur_port_status{box=\"PS-LAB2\",port=\"MATRIX\",";
    int series = 0;
    for (auto at = m.find(per_port); at != std::string::npos; at = m.find(per_port, at + 1))
        ++series;
    EXPECT_EQ(series, 11);
    EXPECT_EQ(m.find("PS-NOADDR"), std::string::npos);
    EXPECT_EQ(m.find("zezur_port_status{box=\"PS-SHORT\""), std::string::npos);
    EXPECT_EQ(m.find("zezur_queue_jobs{box=\"PS-LAB3\""), std::string::npos);
    EXPECT_GE(Exporter::value(m, "zezur_poll_errors_total{box=\"PS-LAB3\",reason=\"timeout\"}"), 1);
    EXPECT_GE(Exporter::value(m, "zezur_poll_errors_total{box=\"PS-SHORT\",reason=\"malformed\"}"), 1);
    EXPECT_GT(Exporter::value(m, "zezur_poll_duration_seconds"), 0);
    EXPECT_GT(Exporter::value(m, "zezur_last_poll_timestamp_seconds"), 1.6e9);
    // The silent box's 180 ticks are more than the interval's 18.
    EXPECT_GE(Exporter::value(m, "zezur_poll_overruns_total"), 1);

    EXPECT_EQ(promtool_faults(lab.dir(), m), "");
    Answer ready = http_answer(e.port, "/-/ready");
    EXPECT_EQ(ready.status, "HTTP/1.1 200 OK");
    EXPECT_EQ(ready.body, "Ready\n");
}

TEST(Exporter, NamesOfAnyBytesAreValidLabelsAndTwinPortsTwoSeries) {
    struct Case {
        zt::Hostility how;
        std::string bindery_name;
        std::vector<std::pair<std::string, double>> series;
    };
    // Prometheus writes the backslash of each escape as two.
    const std::string port = "E\\\\x1B]0;OWNED\\\\x07V\\\\x0D\\\\x1B[2J\\\\xFFL";
    const Case cases[] = {
        {zt::Hostility::hostile_names, "EV\xFFIL",
         {{"zezur_box_up{box=\"EV\\\\xFFIL\"}", 1},
          {"zezur_port_info{box=\"EV\\\\xFFIL\",port=\"" + port + "\",port_number=\"0\",owner=\"" +
               port + "\"}",
           1}}},
        {zt::Hostility::twin_ports, "TWINS",
         {{"zezur_port_status{box=\"TWINS\",port=\"TWIN\",port_number=\"0\",condition=\"toner_low\"}", 0},
          {"zezur_port_status{box=\"TWINS\",port=\"TWIN\",port_number=\"1\",condition=\"toner_low\"}", 1},
          {"zezur_port_info{box=\"TWINS\",port=\"TWIN\",port_number=\"1\",owner=\"PSERV2\"}", 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bindery_name);
        zt::HostileBox box(c.how);
        zt::TempDir dir;
        Exporter e(box.env(dir, c.bindery_name), {"--interval", "1"});
        std::string m = e.after_poll();
        for (const auto& [series, value] : c.series) EXPECT_EQ(Exporter::value(m, series), value) << series << "\n" << m;
        EXPECT_EQ(promtool_faults(dir, m), "");
    }
}

// Each held connection takes a worker until the request timeout; the
// scrape must find one free at once.
TEST(Exporter, IdleConnectionsHeldOpenDoNotDelayAScrape) {
    zt::Lab lab(kLab);
    Exporter e(lab.env(), {"--interval", "1"});
    e.after_end();
    std::vector<int> idle;
    for (int i = 0; i < 5; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(e.port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        idle.push_back(fd);
    }
    // Long enough for the server to have handed each to a worker.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto began = Clock::now();
    std::string m = e.metrics();
    double took = std::chrono::duration<double>(Clock::now() - began).count();
    for (int fd : idle) close(fd);
    EXPECT_NE(m.find("zezur_box_up{box=\"PS-LAB1\"} 1"), std::string::npos);
    EXPECT_LT(took, 1.0);
}

// A box that keeps its status reply alive past the exchange's overall
// deadline is a box that did not answer, and the good boxes are polled on.
TEST(Exporter, ATricklingBoxHoldsNoPoll) {
    zt::Lab lab(kLab);
    zt::HostileBox box(zt::Hostility::trickle);
    const std::string bindery = lab.bindery_path().substr(lab.dir().path().size() + 1);
    lab.dir().write(bindery, zt::slurp(lab.bindery_path()) + "object TRICKLE 8003 " +
                                 box.address_text() + "\n");
    Exporter e(lab.env(), {"--interval", "1"});
    std::string m = e.after_poll();
    EXPECT_EQ(Exporter::value(m, "zezur_box_up{box=\"PS-LAB1\"}"), 1);
    EXPECT_EQ(Exporter::value(m, "zezur_box_up{box=\"TRICKLE\"}"), 0);
    EXPECT_GE(Exporter::value(m, "zezur_poll_errors_total{box=\"TRICKLE\",reason=\"timeout\"}"), 1);
}

TEST(Exporter, PrometheusScrapesAndAlertsOnPaperEmpty) {
    zt::Lab lab(kLab);
    Exporter e(lab.env(), {"--interval", "1"});
    zt::TempDir dir;
    std::string rules = dir.write("rules.yml", R"(groups:
  - name: zezur
    rules:
      - alert: ZezurPaperEmpty
        expr: zezur_port_status{condition="paper_empty"} == 1
        for: 1s
)");
    Prometheus prometheus(e.listen(), {rules});
    EXPECT_TRUE(eventually([&] {
        return prometheus.has_result("zezur_port_status{box=\"PS-LAB2\",condition=\"toner_low\"} == 1");
    }, 60));
    EXPECT_TRUE(prometheus.has_result("zezur_box_up{box=\"PS-LAB3\"} == 0"));
    EXPECT_FALSE(prometheus.has_result("zezur_box_up{box=\"PS-LAB1\"} == 0"));
    EXPECT_TRUE(eventually([&] { return prometheus.firing("ZezurPaperEmpty", "PS-LAB2"); }, 60));
    EXPECT_EQ(prometheus.process.stop(), 0) << prometheus.process.err();
}

// The lines of an exposition that begin with one of these, in order.
std::string lines_of(const std::string& text, const std::vector<std::string>& starts) {
    std::istringstream in(text);
    std::string out;
    for (std::string line; std::getline(in, line);)
        for (const std::string& s : starts)
            if (line.rfind(s, 0) == 0) {
                out += line + "\n";
                break;
            }
    return out;
}

// /probe asks one box now, whatever the poll's schedule, and answers with
// its series alone; a silent box is given up within the scrape's timeout;
// a target that names nothing is a 400 with its reason; probes from many
// threads at once are each answered.
TEST(Exporter, ProbeAsksOneBoxNow) {
    zt::Lab lab(kLab);
    zt::Env env = lab.env();
    // The silent box's own limit is ten seconds: the scrape's timeout ends
    // its probe, and the probes run while the first poll waits for it.
    env["IPX_TICK_HZ"] = "18.2";
    Exporter e(env, {"--interval", "3600"});
    ASSERT_TRUE(eventually([&] { return !e.metrics().empty(); }, 10));
    std::string lab1 = lab.ping_address("PS-LAB1");
    lab1.insert(8, ":");
    const std::vector<std::string> shown{"zezur_box_up", "zezur_queue_jobs", "zezur_probe_success",
                                         "zezur_port_info"};
    struct Case {
        std::string target, headers, status, lines;
    };
    const Case cases[] = {
        {"PS-LAB2", "", "HTTP/1.1 200 OK",
         "zezur_box_up{box=\"PS-LAB2\"} 1\n"
         "zezur_port_info{box=\"PS-LAB2\",port=\"INKJET\",port_number=\"0\",owner=\"\"} 1\n"
         "zezur_port_info{box=\"PS-LAB2\",port=\"MATRIX\",port_number=\"1\",owner=\"PSERV2\"} 1\n"
         "zezur_queue_jobs{box=\"PS-LAB2\"} 0\nzezur_probe_success 1\n"},
        {lab1, "", "HTTP/1.1 200 OK",
         "zezur_box_up{box=\"PS-LAB1\"} 1\n"
         "zezur_port_info{box=\"PS-LAB1\",port=\"LASER1\",port_number=\"0\",owner=\"PSERV1\"} 1\n"
         "zezur_queue_jobs{box=\"PS-LAB1\"} 3\nzezur_probe_success 1\n"},
        {"PS-SHORT", "", "HTTP/1.1 200 OK", "zezur_box_up{box=\"PS-SHORT\"} 0\nzezur_probe_success 0\n"},
        {"PS-LAB3", "X-Prometheus-Scrape-Timeout-Seconds: 0.75\r\n", "HTTP/1.1 200 OK",
         "zezur_box_up{box=\"PS-LAB3\"} 0\nzezur_probe_success 0\n"},
        // As people type them: any case, the socket written out.
        {"ps-Lab2", "", "HTTP/1.1 200 OK",
         "zezur_box_up{box=\"PS-LAB2\"} 1\n"
         "zezur_port_info{box=\"PS-LAB2\",port=\"INKJET\",port_number=\"0\",owner=\"\"} 1\n"
         "zezur_port_info{box=\"PS-LAB2\",port=\"MATRIX\",port_number=\"1\",owner=\"PSERV2\"} 1\n"
         "zezur_queue_jobs{box=\"PS-LAB2\"} 0\nzezur_probe_success 1\n"},
        {lab1 + ":8116", "", "HTTP/1.1 200 OK",
         "zezur_box_up{box=\"PS-LAB1\"} 1\n"
         "zezur_port_info{box=\"PS-LAB1\",port=\"LASER1\",port_number=\"0\",owner=\"PSERV1\"} 1\n"
         "zezur_queue_jobs{box=\"PS-LAB1\"} 3\nzezur_probe_success 1\n"},
        {"NOBODY", "", "HTTP/1.1 400 Bad Request",
         "target: no box of that name in the bindery, and no IPX address NNNNNNNN:NNNNNNNNNNNN\n"},
        {lab1 + ":8117", "", "HTTP/1.1 400 Bad Request",
         "target: no box of that name in the bindery, and no IPX address NNNNNNNN:NNNNNNNNNNNN\n"},
        {"PS-LAB1%00x", "", "HTTP/1.1 400 Bad Request", "target: holds a NUL byte\n"},
        {"PS-LAB1&target=PS-LAB2", "", "HTTP/1.1 400 Bad Request", "target: given more than once\n"},
        {"PS-NOADDR", "", "HTTP/1.1 400 Bad Request",
         "target: no box of that name in the bindery, and no IPX address NNNNNNNN:NNNNNNNNNNNN\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        auto began = Clock::now();
        Answer a = http_answer(e.port, "/probe?target=" + c.target, e.host, c.headers);
        double took = std::chrono::duration<double>(Clock::now() - began).count();
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(c.status.find("200") != std::string::npos ? lines_of(a.body, shown) : a.body, c.lines);
        // Every reason is listed; the one that held is 1.
        if (c.status.find("200") != std::string::npos) {
            const char* held = c.target == "PS-LAB3" ? "timeout" : c.target == "PS-SHORT" ? "malformed" : "";
            std::string reasons;
            for (const char* r : {"timeout", "malformed", "unreachable", "busy"})
                reasons += std::string("zezur_probe_failed{reason=\"") + r + "\"} " +
                           (std::string(r) == held ? "1" : "0") + "\n";
            EXPECT_EQ(lines_of(a.body, {"zezur_probe_failed{"}), reasons);
        }
        // The silent box: within the timeout less the margin, and not long
        // before: the poller waits for it the whole ticks that end two
        // short of that, 7 at 18.2 a second, however late in a tick the
        // probe began.
        if (!c.headers.empty()) {
            EXPECT_LT(took, 0.75);
            EXPECT_GT(took, std::floor((0.75 - 0.25) * 18.2 - 2) / 18.2);
        }
    }
    Answer none = http_answer(e.port, "/probe", e.host);
    EXPECT_EQ(none.status, "HTTP/1.1 400 Bad Request");
    EXPECT_EQ(none.body, "target: missing; ask /probe?target=BOX\n");

    std::vector<std::thread> askers;
    std::vector<std::string> answers(8);
    for (std::size_t i = 0; i < answers.size(); ++i)
        askers.emplace_back([&, i] { answers[i] = http_get(e.port, "/probe?target=PS-LAB1", e.host); });
    for (std::thread& t : askers) t.join();
    for (const std::string& a : answers) EXPECT_EQ(lines_of(a, {"zezur_probe_success"}), "zezur_probe_success 1\n");
    // /metrics keeps the poll's series, the probes none of theirs.
    EXPECT_EQ(e.metrics().find("zezur_probe_"), std::string::npos);
}

// /sd lists each box of the bindery with an address as a target group, its
// labels from the bindery alone: the same before and after the boxes have
// answered, so that no series changes identity.
TEST(Exporter, DiscoveryListsTheBinderysBoxes) {
    zt::Lab lab(kLab);
    Exporter e(lab.env(), {"--interval", "3600"});
    std::string before;
    ASSERT_TRUE(eventually([&] { return !(before = http_get(e.port, "/sd", e.host)).empty(); }, 10));
    e.after_end();
    const std::string after = http_get(e.port, "/sd", e.host);
    EXPECT_EQ(after, before);
    auto groups = nlohmann::json::parse(after);
    ASSERT_EQ(groups.size(), 4u) << groups;
    std::string lab1 = lab.ping_address("PS-LAB1");
    lab1.insert(8, ":");
    EXPECT_EQ(groups[0], nlohmann::json::parse(R"({"targets": ["PS-LAB1"], "labels":
        {"box": "PS-LAB1", "address": ")" + lab1 + R"("}})"));
    for (const auto& g : groups) {
        EXPECT_EQ(g["targets"][0], g["labels"]["box"]);
        EXPECT_EQ(g["labels"].size(), 2u) << g;
    }
}

// The probe job as the README configures it, for the exporter at ADDRESS:PORT.
std::string probe_job(const std::string& exporter, const std::string& extra = "") {
    return "  - job_name: zezur-probe\n"
           "    metrics_path: /probe\n"
           "    honor_labels: true\n" + extra +
           "    http_sd_configs:\n"
           "      - url: http://" + exporter + "/sd\n"
           "        refresh_interval: 1s\n"
           "    relabel_configs:\n"
           "      - source_labels: [__address__]\n"
           "        target_label: __param_target\n"
           "      - source_labels: [__address__]\n"
           "        target_label: instance\n"
           "      - target_label: __address__\n"
           "        replacement: \"" + exporter + "\"\n";
}

// A real Prometheus finds the boxes through /sd and probes each through
// /probe, its target and its instance the box's name; the shipped
// paper-empty alert fires for the lab's box whose paper is out, and the
// box that does not answer is down with the reason.
TEST(Exporter, PrometheusDiscoversAndProbesEachBox) {
    zt::Lab lab(kLab);
    Exporter e(lab.env(), {"--interval", "3600"});
    Prometheus prometheus({MONITORING "/zezur-alerts.yml"}, probe_job(e.listen()));
    for (const char* q : {"zezur_box_up{job=\"zezur-probe\",box=\"PS-LAB1\",instance=\"PS-LAB1\"} == 1",
                          "zezur_box_up{job=\"zezur-probe\",box=\"PS-LAB2\"} == 1",
                          "zezur_box_up{job=\"zezur-probe\",box=\"PS-LAB3\",instance=\"PS-LAB3\"} == 0",
                          "zezur_box_up{job=\"zezur-probe\",box=\"PS-SHORT\"} == 0",
                          "zezur_probe_success{box=\"PS-LAB1\",address!=\"\"} == 1",
                          "zezur_probe_failed{box=\"PS-SHORT\",reason=\"malformed\"} == 1",
                          "zezur_probe_success{box=\"PS-LAB3\"} == 0",
                          "up{job=\"zezur-probe\",instance=\"PS-LAB3\"} == 1"})
        EXPECT_TRUE(eventually([&] { return prometheus.has_result(q); }, 30)) << q;
    EXPECT_TRUE(eventually([&] { return prometheus.firing("ZezurPaperEmpty", "PS-LAB2"); }, 30));
    // Nothing but the bindery's labels on the targets.
    EXPECT_FALSE(prometheus.has_result("zezur_box_up{frame!=\"\"}"));
    EXPECT_EQ(prometheus.process.stop(), 0) << prometheus.process.err();
}

// With --discover, /sd lists also the boxes that answer zezur-find's
// question and are not in the bindery: through DOSBox's tunnel server,
// where the broadcast node is in reach.
TEST(Exporter, DiscoverAddsTheBoxesThatAnswerTheBroadcast) {
    std::string binary = nwtest::find_dosbox();
    if (binary.empty()) GTEST_SKIP() << "dosbox is not installed";
    nwtest::DosboxServer dosbox(binary);
    ASSERT_TRUE(dosbox.ready()) << "DOSBox's server does not answer";
    setenv("IPX_SERVER", dosbox.host_port().c_str(), 1);
    {
        zt::Lab lab(R"({"boxes": [{"name": "PS-LISTED"}, {"name": "PS-HIDDEN", "bindery": "none"}]})");
        Exporter e(lab.env(), {"--discover", "--interval", "1"});
        std::string hidden = lab.ping_address("PS-HIDDEN");
        hidden.insert(8, ":");
        nlohmann::json groups;
        EXPECT_TRUE(eventually([&] {
            std::string sd = http_get(e.port, "/sd", e.host);
            groups = sd.empty() ? nlohmann::json::array() : nlohmann::json::parse(sd);
            return groups.size() == 2;
        }, 30)) << groups;
        if (groups.size() == 2) {
            EXPECT_EQ(groups[0]["labels"]["box"], "PS-LISTED");
            EXPECT_EQ(groups[1]["targets"][0], "PS-HIDDEN");
            EXPECT_EQ(groups[1]["labels"]["address"], hidden);
            EXPECT_EQ(groups[1]["labels"].size(), 2u) << groups;
        }
        // A box found so is probed by its name.
        EXPECT_EQ(lines_of(http_get(e.port, "/probe?target=PS-HIDDEN", e.host), {"zezur_probe_success"}),
                  "zezur_probe_success 1\n");
    }
    unsetenv("IPX_SERVER");
}

// A lab of n boxes, the first silent ones silent.
std::string many_boxes(int n, int silent) {
    std::string lab = "{\"boxes\": [";
    for (int i = 0; i < n; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "PS-%03d", i);
        lab += std::string(i ? "," : "") + "{\"name\": \"" + name + "\"" +
               (i < silent ? ", \"silent\": true}" : "}");
    }
    return lab + "]}";
}

TEST(Exporter, SilentBoxesAreWaitedOutSideBySide) {
    zt::Lab lab(many_boxes(200, 20));
    // At 200 ticks a second a box's 180 ticks are 0.9 s: twenty waited out
    // one after the other would take 18 s.
    zt::Env env = lab.env();
    env["IPX_TICK_HZ"] = "200";
    Exporter e(env, {"--parallel", "20", "--interval", "3600"});
    std::string m;
    ASSERT_TRUE(eventually([&] {
        m = e.metrics();
        return Exporter::value(m, "zezur_poll_duration_seconds") > 0;
    }, 60));
    double took = Exporter::value(m, "zezur_poll_duration_seconds");
    EXPECT_GE(took, 0.85);
    EXPECT_LT(took, 2 * 0.9);
    EXPECT_EQ(Exporter::value(m, "zezur_box_up{box=\"PS-019\"}"), 0);
    EXPECT_EQ(Exporter::value(m, "zezur_box_up{box=\"PS-020\"}"), 1);
    EXPECT_EQ(Exporter::value(m, "zezur_box_up{box=\"PS-199\"}"), 1);
}

// The whole fleet in flight at once by default: 1000 boxes with 100 of them
// silent take one reply limit, not ten. At an interval shorter than that
// every poll overruns: each is counted and the next begins at once.
TEST(Exporter, AThousandBoxesInOneReplyLimit) {
    zt::Lab lab(many_boxes(1000, 100));
    zt::Env env = lab.env();
    env["IPX_TICK_HZ"] = "200";   // 180 ticks: 0.9 s
    Exporter e(env, {"--interval", "1"});   // 18 ticks: 0.09 s
    std::string m = e.after_poll();
    double took = Exporter::value(m, "zezur_poll_duration_seconds");
    EXPECT_GE(took, 0.85);
    EXPECT_LT(took, 1.2 * 0.9);
    EXPECT_EQ(Exporter::value(m, "zezur_box_up{box=\"PS-099\"}"), 0);
    EXPECT_EQ(Exporter::value(m, "zezur_box_up{box=\"PS-100\"}"), 1);
    EXPECT_EQ(Exporter::value(m, "zezur_box_up{box=\"PS-999\"}"), 1);
    std::size_t up = 0;
    for (std::size_t at = 0; (at = m.find("zezur_box_up{", at)) != std::string::npos; ++at)
        up += m.compare(m.find('}', at), 3, "} 1") == 0;
    EXPECT_EQ(up, 900u) << lines_of(m, {"zezur_poll_errors_total{box=\"PS-9"});
    EXPECT_GE(Exporter::value(m, "zezur_poll_overruns_total"), 1) << m.substr(0, 2000);
}

TEST(Exporter, APortRenamedWithTheConsoleShowsAtTheNextPoll) {
    zt::Lab lab(kLab);
    Exporter e(lab.env(), {"--interval", "1"});
    std::string before = e.after_poll();
    ASSERT_NE(before.find("port=\"INKJET\""), std::string::npos);
    zt::Result r = zt::run("vspcon", {"PS-LAB2"}, lab.env(), "set portname=colour\nquit\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string after = e.after_poll();
    EXPECT_EQ(Exporter::value(after, "zezur_port_status{box=\"PS-LAB2\",port=\"COLOUR\",port_number=\"0\",condition=\"toner_low\"}"), 1);
    EXPECT_EQ(after.find("port=\"INKJET\""), std::string::npos);
}

TEST(Exporter, ABinderyThatGoesBadKeepsTheLastListAndABoxThatLeavesIsGone) {
    zt::Lab lab(kLab);
    Exporter e(lab.env(), {"--interval", "1"});
    e.after_poll();
    std::string good = zt::slurp(lab.bindery_path());
    lab.dir().write(lab.bindery_path().substr(lab.dir().path().size() + 1), "object PS-LAB1 nonsense\n");
    std::string m = e.after_poll();
    EXPECT_GE(Exporter::value(m, "zezur_poll_errors_total{box=\"\",reason=\"bindery\"}"), 1);
    EXPECT_EQ(Exporter::value(m, "zezur_bindery_boxes"), 4);
    EXPECT_EQ(Exporter::value(m, "zezur_box_up{box=\"PS-LAB1\"}"), 1);
    EXPECT_GE(Exporter::value(m, "zezur_poll_errors_total{box=\"PS-LAB3\",reason=\"timeout\"}"), 1);
    std::string without;
    std::istringstream in(good);
    for (std::string line; std::getline(in, line);)
        if (line.find("PS-LAB3") == std::string::npos) without += line + "\n";
    lab.dir().write(lab.bindery_path().substr(lab.dir().path().size() + 1), without);
    m = e.after_poll();
    EXPECT_EQ(m.find("PS-LAB3"), std::string::npos);
    EXPECT_EQ(Exporter::value(m, "zezur_box_up{box=\"PS-LAB1\"}"), 1);
    EXPECT_EQ(e.process.stop(), 0);
    EXPECT_NE(e.process.err().find("bindery:1: "), std::string::npos) << e.process.err();
    EXPECT_NE(e.process.err().find("level=error msg=\"bindery unreadable; the last good list of boxes is kept\" boxes=4"),
              std::string::npos) << e.process.err();

    // Unreadable from the start: no box, and still the series and the
    // error, counted by the first poll.
    lab.dir().write(lab.bindery_path().substr(lab.dir().path().size() + 1), "object PS-LAB1 nonsense\n");
    Exporter bad(lab.env(), {"--interval", "3600"});
    m = bad.after_end();
    EXPECT_EQ(Exporter::value(m, "zezur_bindery_boxes"), 0) << m;
    EXPECT_GE(Exporter::value(m, "zezur_poll_errors_total{box=\"\",reason=\"bindery\"}"), 1) << m;
}

// SIGTERM in the middle of a poll, with probes of the silent box waiting:
// the exporter ends within a second, and each waiting scrape gets a whole
// answer that says so, or a closed connection, never half an answer.
TEST(Exporter, TheStopEndsAPollAndItsProbesInTheMiddle) {
    zt::Lab lab(kLab);
    zt::Env env = lab.env();
    env["IPX_TICK_HZ"] = "18.2";   // the silent box's wait: ten seconds
    Exporter e(env);
    // Serving, and so polling: the first poll waits on the silent box.
    ASSERT_TRUE(eventually([&] { return http_get(e.port, "/metrics") != "" ; }, 10));
    Crowd probes(e.port, std::vector<std::string>(50, "/probe?target=PS-LAB3"),
                 "X-Prometheus-Scrape-Timeout-Seconds: 10\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The boxes that answered are served already; the silent one ends the poll.
    EXPECT_EQ(e.metrics().find("zezur_box_up{box=\"PS-LAB3\"}"), std::string::npos);
    auto began = Clock::now();
    EXPECT_EQ(e.process.stop(), 0);
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - began).count(), 1.0);
    ASSERT_TRUE(probes.finish(2));
    for (std::size_t i = 0; i < probes.size(); ++i) {
        SCOPED_TRACE(i);
        if (probes.raw(i).empty()) continue;   // closed before an answer
        ASSERT_TRUE(probes.complete(i)) << probes.raw(i);
        EXPECT_EQ(probes.answer(i).status, "HTTP/1.1 503 Service Unavailable");
        EXPECT_EQ(probes.answer(i).body, "the exporter is stopping\n");
    }
}

TEST(Exporter, CommandLine) {
    zt::Lab lab(kLab);
    const std::string usage =
        "usage: zezur-exporter [--listen ADDRESS:PORT] [--interval SECONDS] [--parallel N]\n"
        "                      [--discover] [--web.config.file FILE] [--log.level LEVEL]\n"
        "       zezur-exporter --help | --version\n";
    struct Case {
        std::vector<std::string> args;
        zt::Env env;
        std::string err;
        int status;
    };
    zt::Env no_driver = lab.env();
    no_driver["IPX_ADDRESS"] = "192.0.2.1";
    auto bad_listen = [&](const std::string& text) {
        return "zezur-exporter: --listen: expected ADDRESS:PORT, [ADDRESS]:PORT or :PORT, not '" + text +
               "'\n" + usage;
    };
    // A port another program listens on.
    uint16_t busy_port = 0;
    int busy = nwtest::bound_loopback(SOCK_STREAM, busy_port);
    ASSERT_EQ(listen(busy, 1), 0);
    const std::string busy_at = "127.0.0.1:" + std::to_string(busy_port);
    const Case cases[] = {
        {{"--bogus"}, lab.env(), "zezur-exporter: unknown option --bogus\n" + usage, 2},
        {{"--parallel", "0"}, lab.env(),
         "zezur-exporter: --parallel: expected 1 to 1024, not '0'\n" + usage, 2},
        {{"--interval"}, lab.env(),
         "zezur-exporter: option --interval needs a value\n" + usage, 2},
        {{"extra"}, lab.env(), "zezur-exporter: unexpected argument: extra\n" + usage, 2},
        {{}, no_driver, "zezur-exporter: IPX_ADDRESS=\"192.0.2.1\" cannot be bound: Cannot assign requested address\n"
                     "zezur-exporter: No IPX driver.\n", 1},
        {{"--listen", "192.0.2.1:9816"}, lab.env(),
         "zezur-exporter: cannot listen on 192.0.2.1:9816: Cannot assign requested address\n", 1},
        {{"--listen", busy_at}, lab.env(),
         "zezur-exporter: cannot listen on " + busy_at + ": Address already in use\n", 1},
        {{"--listen", "foo"}, lab.env(), bad_listen("foo"), 2},
        {{"--listen", ""}, lab.env(), bad_listen(""), 2},
        {{"--listen", "localhost:9816"}, lab.env(), bad_listen("localhost:9816"), 2},
        {{"--listen", "127.0.0.1:0"}, lab.env(), bad_listen("127.0.0.1:0"), 2},
        {{"--listen", "127.0.0.1:65536"}, lab.env(), bad_listen("127.0.0.1:65536"), 2},
        {{"--listen", "::1:9816"}, lab.env(), bad_listen("::1:9816"), 2},
        {{"--listen", "[::1]"}, lab.env(), bad_listen("[::1]"), 2},
        {{"--listen", "[nonsense]:9816"}, lab.env(), bad_listen("[nonsense]:9816"), 2},
        {{"--log.level", "loud"}, lab.env(),
         "zezur-exporter: --log.level: expected debug, info, warn or error, not 'loud'\n" + usage, 2},
        {{"--web.config.file", "/nonexistent/web.yml"}, lab.env(),
         "zezur-exporter: --web.config.file: /nonexistent/web.yml: cannot be read\n", 1},
        // Over UDP the broadcast node has no route: said once, at the start.
        {{"--discover"}, lab.env(),
         "zezur-exporter: --discover: the broadcast node is out of reach from here; it is in reach "
         "through a tunnel server (IPX_SERVER) and on Ethernet (IPX_INTERFACE), not over plain UDP\n", 2},
    };
    for (const Case& c : cases) {
        zt::Result r = zt::run("zezur-exporter", c.args, c.env);
        SCOPED_TRACE(c.args.empty() ? "none" : c.args.back());
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.status, c.status);
    }
    close(busy);
    zt::Result help = zt::run("zezur-exporter", {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind(usage, 0), 0u);
}

std::string masked(const std::string& exposition);

// IPv6 is served as IPv4 is: the same exposition, of several times 16 KiB,
// while a client that connects and says nothing holds a connection open,
// after clients that hang up before the answer or send a flood of
// nonsense; [::1] alone does not listen on 127.0.0.1.
TEST(Exporter, ListensOnIPv6AndOnEveryInterface) {
    zt::Lab lab(many_boxes(100, 0));
    struct Case {
        std::string address;                // of --listen, before :PORT
        std::vector<std::string> reached;   // the addresses it answers on
    };
    const Case cases[] = {{"[::1]", {"::1"}}, {"", {"::1", "127.0.0.1"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        int port = free_port();
        Process p(zt::binary("zezur-exporter"),
                  {"--listen", c.address + ":" + std::to_string(port), "--interval", "3600"}, lab.env());
        int idle = -1;
        ASSERT_TRUE(eventually([&] { return (idle = connect_to(port, c.reached[0])) >= 0; }, 10));
        for (const std::string& rude : {std::string("GET /metrics HTTP/1.0\r\n\r\n"), std::string(100000, '\x01')}) {
            int fd = connect_to(port, c.reached[0]);
            ASSERT_GE(fd, 0);
            if (send(fd, rude.data(), rude.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {}
            close(fd);
        }
        std::string first;
        for (const std::string& host : c.reached) {
            std::string m;
            EXPECT_TRUE(eventually([&] {
                m = http_get(port, "/metrics", host);
                return m.find("zezur_last_poll_timestamp_seconds") != std::string::npos;
            }, 10)) << host;
            if (first.empty()) first = masked(m);
            else EXPECT_EQ(masked(m), first) << host;
        }
        EXPECT_GT(first.size(), 4 * 16384u);
        // [::1] is IPv6 alone: nothing listens on the IPv4 loopback.
        if (c.reached.size() == 1) {
            int v4 = connect_to(port, "127.0.0.1");
            EXPECT_LT(v4, 0);
            if (v4 >= 0) close(v4);
        }
        close(idle);
        EXPECT_EQ(p.stop(), 0) << p.err();
    }
}

TEST(Exporter, ItsOwnSeriesFromTheFirstScrape) {
    zt::Lab lab(kLab);
    zt::Env env = lab.env();
    env["IPX_TICK_HZ"] = "18.2";   // the first poll waits ten seconds on the silent box
    Exporter e(env);
    std::string m;
    ASSERT_TRUE(eventually([&] { return !(m = e.metrics()).empty(); }, 10));
    EXPECT_EQ(Exporter::value(m, "zezur_exporter_build_info{version=\"" ZEZUR_VERSION "\"}"), 1) << m;
    EXPECT_EQ(Exporter::value(m, "zezur_bindery_boxes"), 4) << m;   // PS-NOADDR has no address
    EXPECT_EQ(Exporter::value(m, "zezur_poll_overruns_total"), 0) << m;
    // The poll waits for the silent box; a box that has answered is served
    // meanwhile, the silent one and the poll's own series not yet.
    EXPECT_TRUE(eventually([&] {
        m = e.metrics();
        return Exporter::value(m, "zezur_box_up{box=\"PS-LAB1\"}") == 1;
    }, 5)) << m;
    EXPECT_EQ(m.find("zezur_box_up{box=\"PS-LAB3\"}"), std::string::npos) << m;
    EXPECT_EQ(m.find("zezur_last_poll_timestamp_seconds"), std::string::npos) << m;
}

// The lab's exposition after one poll, what varies from run to run set to 0.
// A change of a name, a label or a help text shows as a change of
// golden.prom; to write it anew from the build:
//   ZEZUR_UPDATE_GOLDEN=1 ctest --test-dir build/plain -R Golden
std::string masked(const std::string& exposition) {
    std::istringstream in(exposition);
    std::string out;
    for (std::string line; std::getline(in, line);) {
        // The poll's and a probe's timing, and the process's own account.
        for (const char* varies : {"zezur_poll_duration_seconds ", "zezur_last_poll_timestamp_seconds ",
                                   "zezur_probe_duration_seconds ", "process_"})
            if (line.rfind(varies, 0) == 0) line = line.substr(0, line.rfind(' ') + 1) + "0";
        // The lab's boxes get a port of their own each run.
        if (auto at = line.find("address=\""); at != std::string::npos)
            line.replace(at + 9, line.find('"', at + 9) - at - 9, "ADDRESS");
        const std::string version = "version=\"" ZEZUR_VERSION "\"";
        if (auto at = line.find(version); at != std::string::npos)
            line.replace(at, version.size(), "version=\"VERSION\"");
        out += line + "\n";
    }
    return out;
}

TEST(Exporter, GoldenExposition) {
    zt::Lab lab(kLab);
    Exporter e(lab.env(), {"--interval", "3600"});
    std::string m;
    ASSERT_TRUE(eventually([&] {
        m = e.metrics();
        return Exporter::value(m, "zezur_last_poll_timestamp_seconds") > 0;
    }, 30));
    std::string now = masked(m);
    if (std::getenv("ZEZUR_UPDATE_GOLDEN")) {
        std::ofstream(GOLDEN) << now;
        std::printf("wrote %s\n", GOLDEN);
    }
    EXPECT_EQ(now, zt::slurp(GOLDEN)) << "the exposition changed; see the comment above masked()";
    zt::Result r = zt::run("/bin/sh", {"-c", std::string(PROMTOOL) + " check metrics < " GOLDEN});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// The expressions of the dashboard's panels and of its box variable, with
// the variables set as Grafana sets them for all boxes.
std::vector<std::string> dashboard_queries() {
    std::ifstream in(MONITORING "/zezur-dashboard.json");
    const nlohmann::json dashboard = nlohmann::json::parse(in);
    std::vector<std::string> queries;
    std::function<void(const nlohmann::json&)> walk = [&](const nlohmann::json& j) {
        if (j.is_object()) {
            if (auto expr = j.find("expr"); expr != j.end() && expr->is_string())
                queries.push_back(*expr);
            for (const auto& [key, value] : j.items()) walk(value);
        } else if (j.is_array()) {
            for (const auto& value : j) walk(value);
        }
    };
    walk(dashboard["panels"]);
    // label_values(METRIC, LABEL) lists the label's values of the series.
    for (const auto& v : dashboard["templating"]["list"]) {
        std::string d = v.value("definition", "");
        if (d.rfind("label_values(", 0) != 0) continue;
        auto comma = d.rfind(',');
        queries.push_back("group by (" + d.substr(comma + 1, d.size() - comma - 2) + ") (" +
                          d.substr(13, comma - 13) + ")");
    }
    for (std::string& q : queries) {
        for (auto [variable, value] : {std::pair{"$__rate_interval", "1m"}, std::pair{"$box", ".*"},
                                       std::pair{"$job", ".*"}, std::pair{"$instance", ".*"}})
            for (auto at = q.find(variable); at != std::string::npos; at = q.find(variable))
                q.replace(at, std::string(variable).size(), value);
    }
    return queries;
}

// The panel of that title's first expression, the variables set for all.
std::string panel_query(const std::string& title) {
    std::ifstream in(MONITORING "/zezur-dashboard.json");
    const nlohmann::json dashboard = nlohmann::json::parse(in);
    for (const auto& p : dashboard["panels"])
        if (p.value("title", "") == title) {
            std::string q = p["targets"][0]["expr"];
            for (const char* v : {"$job", "$instance"})
                for (auto at = q.find(v); at != std::string::npos; at = q.find(v))
                    q.replace(at, std::string(v).size(), ".*");
            return q;
        }
    return "";
}

// Prometheus scrapes it over IPv6 in both modes at once, /metrics and
// /probe: every expression returns data, and the fleet's numbers count
// each box once.
TEST(Exporter, EveryExpressionOfTheDashboardReturnsData) {
    std::vector<std::string> queries = dashboard_queries();
    ASSERT_GE(queries.size(), 10u);
    zt::Lab lab(kLab);
    Exporter e(lab.env(), {"--interval", "1"}, "::1");
    Prometheus prometheus({MONITORING "/zezur-alerts.yml", MONITORING "/zezur-recording.yml"},
                          "  - job_name: zezur\n    static_configs:\n"
                          "      - targets: [\"" + e.listen() + "\"]\n" + probe_job(e.listen()));
    auto until = Clock::now() + std::chrono::seconds(60);
    auto left = [&] { return std::chrono::duration<double>(until - Clock::now()).count(); };
    for (const std::string& q : queries) {
        EXPECT_EQ(q.find('$'), std::string::npos) << "a variable the test does not set: " << q;
        EXPECT_TRUE(eventually([&] { return prometheus.has_result(q); }, left()))
            << q << "\n" << prometheus.query(q);
    }
    // The shipped alert for the lab's port out of paper.
    EXPECT_TRUE(eventually([&] {
        return prometheus.has_result("ALERTS{alertname=\"ZezurPaperEmpty\",alertstate=\"firing\","
                                     "box=\"PS-LAB2\",port=\"MATRIX\"}");
    }, left()));
    // Both jobs see every box: each counts once all the same.
    ASSERT_TRUE(eventually([&] {
        return prometheus.has_result("count(zezur_box_up{job=\"zezur-probe\"}) == 4") &&
               prometheus.has_result("count(zezur_box_up{job=\"zezur\"}) == 4");
    }, left()));
    for (auto [title, value] : {std::pair{"Boxes up", 2}, std::pair{"Boxes down", 2}, std::pair{"Jobs waiting", 3}}) {
        std::string q = panel_query(title);
        EXPECT_TRUE(prometheus.has_result("(" + q + ") == " + std::to_string(value))) << title << "\n" << prometheus.query(q);
    }
    EXPECT_EQ(prometheus.process.stop(), 0) << prometheus.process.err();
}

}  // namespace

// A box that trickles its status a record every 170 ticks, without end,
// is a timeout at the most a reply may take; the good box beside it is
// polled whole at every interval all the same.
TEST(Exporter, ATricklingBoxIsATimeoutAndTheOthersAreRefreshed) {
    std::string ports;
    for (int i = 0; i < 64; ++i) ports += i ? ", {}" : "{}";
    zt::Lab lab(R"({"boxes": [{"name": "PS-GOOD"},
        {"name": "PS-TRICKLE", "ports": [)" + ports +
                R"(], "faults": {"status": {"gap": 170, "no_close": true}}}]})");
    // 64 records take 10.9 s; the reply may take 360 ticks.
    Exporter e(lab.env(), {"--interval", "1"});
    std::string m = e.after_poll();
    EXPECT_EQ(Exporter::value(m, "zezur_box_up{box=\"PS-GOOD\"}"), 1) << m;
    EXPECT_EQ(Exporter::value(m, "zezur_box_up{box=\"PS-TRICKLE\"}"), 0) << m;
    EXPECT_GE(Exporter::value(m, "zezur_poll_errors_total{box=\"PS-TRICKLE\",reason=\"timeout\"}"), 1)
        << m;
    EXPECT_LT(Exporter::value(m, "zezur_poll_duration_seconds"), 2) << m;
    std::string next = e.after_end();
    EXPECT_NE(Exporter::value_line(next, "zezur_last_poll_timestamp_seconds"),
              Exporter::value_line(m, "zezur_last_poll_timestamp_seconds"));
}

namespace {

// Lines of the exporter's log with their time stamps cut, after checking
// that each has one.
std::vector<std::string> log_lines(const std::string& err) {
    std::vector<std::string> out;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) {
        // ts=2027-01-01T03:19:06.123Z level=...
        EXPECT_EQ(line.rfind("ts=", 0), 0u) << line;
        EXPECT_EQ(line.size() > 28 ? line.substr(26, 8) : "", "Z level=") << line;
        out.push_back(line.size() > 29 ? line.substr(28) : line);
    }
    return out;
}

int count_of(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

}  // namespace

// A thousand scrapes of silent boxes at once: each is answered within its
// own timeout with the box down and why; a probe of a box that answers is
// not kept waiting behind them, and /metrics stays quick meanwhile.
TEST(Exporter, AThousandProbesOfSilentBoxesEachWithinItsTimeout) {
    constexpr int kSilent = 1000;
    zt::Lab lab(many_boxes(kSilent + 1, kSilent));
    zt::Env env = lab.env();
    env["IPX_TICK_HZ"] = "18.2";   // a silent box's own limit: ten seconds
    Exporter e(env, {"--interval", "3600"});
    ASSERT_TRUE(eventually([&] { return !e.metrics().empty(); }, 20));
    std::vector<std::string> paths;
    for (int i = 0; i < kSilent; ++i) {
        char path[40];
        std::snprintf(path, sizeof path, "/probe?target=PS-%03d", i);
        paths.push_back(path);
    }
    // 2 s less the margin of a quarter: given up at 1.75 s.
    Crowd silent(e.port, paths, "X-Prometheus-Scrape-Timeout-Seconds: 2\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto began = Clock::now();
    Answer healthy = http_answer(e.port, "/probe?target=PS-1000");
    double healthy_took = std::chrono::duration<double>(Clock::now() - began).count();
    EXPECT_EQ(lines_of(healthy.body, {"zezur_probe_success"}), "zezur_probe_success 1\n");
    EXPECT_LT(healthy_took, 0.5);
    double slowest = 0;
    for (int i = 0; i < 20; ++i) {
        auto t = Clock::now();
        EXPECT_NE(e.metrics().find("zezur_bindery_boxes 1001"), std::string::npos);
        slowest = std::max(slowest, std::chrono::duration<double>(Clock::now() - t).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_LT(slowest, 0.25);
    ASSERT_TRUE(silent.finish(5));
    int whole = 0;
    for (int i = 0; i < kSilent; ++i) {
        SCOPED_TRACE(paths[i]);
        char up[40];
        std::snprintf(up, sizeof up, "zezur_box_up{box=\"PS-%03d\"} 0\n", i);
        Answer a = silent.answer(static_cast<std::size_t>(i));
        bool ok = silent.complete(static_cast<std::size_t>(i)) && a.status == "HTTP/1.1 200 OK" &&
                  a.body.find(up) != std::string::npos &&
                  a.body.find("zezur_probe_success 0\n") != std::string::npos &&
                  a.body.find("zezur_probe_failed{reason=\"timeout\"} 1\n") != std::string::npos &&
                  silent.ended(static_cast<std::size_t>(i)) < 2.0;
        whole += ok;
        if (!ok && whole + 5 > i) ADD_FAILURE() << silent.ended(static_cast<std::size_t>(i)) << "\n" << silent.raw(static_cast<std::size_t>(i));
    }
    EXPECT_EQ(whole, kSilent);
}

// The conventions of Prometheus's exporters: a landing page, health and
// readiness, HEAD, the exposition's content type, the process's series
// and none of a library's own; a path that is none of these is a 404.
TEST(Exporter, TheConventionsOfPrometheusExporters) {
    zt::Lab lab(kLab);
    zt::Env env = lab.env();
    env["IPX_TICK_HZ"] = "18.2";   // the first poll waits ten seconds on the silent box
    Exporter e(env, {"--interval", "3600"});
    ASSERT_TRUE(eventually([&] { return !e.metrics().empty(); }, 10));
    struct Case {
        std::string method, path, status, type, body;   // body "": only its start is checked
    };
    const std::string text = "text/plain; charset=utf-8";
    const std::string exposition = "text/plain; version=0.0.4; charset=utf-8";
    const Case cases[] = {
        {"GET", "/", "HTTP/1.1 200 OK", "text/html; charset=utf-8", ""},
        {"GET", "/-/healthy", "HTTP/1.1 200 OK", text, "Healthy\n"},
        {"GET", "/-/ready", "HTTP/1.1 503 Service Unavailable", text, "Not ready: the first poll has not ended\n"},
        {"GET", "/metrics", "HTTP/1.1 200 OK", exposition, ""},
        {"HEAD", "/metrics", "HTTP/1.1 200 OK", exposition, ""},
        {"GET", "/metrics/x", "HTTP/1.1 404 Not Found", text, "no such page: /metrics/x; see /\n"},
        {"GET", "/metrics/", "HTTP/1.1 404 Not Found", text, "no such page: /metrics/; see /\n"},
        {"GET", "/probe/x?target=PS-LAB1", "HTTP/1.1 404 Not Found", text, "no such page: /probe/x; see /\n"},
        {"POST", "/metrics", "HTTP/1.1 405 Method Not Allowed", text, "only GET and HEAD are served\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + c.path);
        Answer a = http_request(c.method, e.port, c.path);
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.header("Content-Type"), c.type);
        if (!c.body.empty()) {
            EXPECT_EQ(a.body, c.body);
        }
        if (c.method == "HEAD") {
            EXPECT_EQ(a.body, "");
            EXPECT_GT(std::stoul(a.header("Content-Length")), 100u);
        }
    }
    std::string page = http_get(e.port, "/");
    for (const char* link : {"href=\"metrics\"", "href=\"probe\"", "href=\"sd\"", "version " ZEZUR_VERSION})
        EXPECT_NE(page.find(link), std::string::npos) << link << "\n" << page;
    std::string m = e.metrics();
    for (const char* series : {"process_cpu_seconds_total", "process_resident_memory_bytes",
                               "process_virtual_memory_bytes", "process_open_fds", "process_max_fds",
                               "process_start_time_seconds"})
        EXPECT_GE(Exporter::value(m, series), 0) << series;
    EXPECT_GT(Exporter::value(m, "process_resident_memory_bytes"), 1e6);
    EXPECT_GT(Exporter::value(m, "process_start_time_seconds"), 1.6e9);
    EXPECT_EQ(m.find("exposer_"), std::string::npos);
}

// One line at the start, one for each box whose state changes (a box down
// at the first poll included), one at the stop; --log.level error keeps
// them all back.
TEST(Exporter, LogsInLogfmtOneLineAChange) {
    zt::Lab lab(kLab);
    Exporter e(lab.env(), {"--interval", "1"});
    e.after_poll();
    // PS-LAB1 and the silent PS-LAB3 swap their names in the bindery.
    const std::string bindery = lab.bindery_path().substr(lab.dir().path().size() + 1);
    std::string one = lab.ping_address("PS-LAB1"), three = lab.ping_address("PS-LAB3");
    std::string text = zt::slurp(lab.bindery_path());
    auto swap = [&](const std::string& from, const std::string& to) {
        for (auto at = text.find(from); at != std::string::npos; at = text.find(from)) text.replace(at, from.size(), to);
    };
    swap("PS-LAB1", "@");
    swap("PS-LAB3", "PS-LAB1");
    swap("@", "PS-LAB3");
    lab.dir().write(bindery, text);
    e.after_poll();
    e.after_poll();
    EXPECT_EQ(e.process.stop(), 0);
    std::vector<std::string> lines = log_lines(e.process.err());
    one.insert(8, ":");
    three.insert(8, ":");
    EXPECT_EQ(count_of(lines, "level=info msg=starting version=" ZEZUR_VERSION " listen=127.0.0.1:" +
                                  std::to_string(e.port) + " tls=off basic_auth=off boxes=4"), 1)
        << e.process.err();
    EXPECT_EQ(count_of(lines, "level=warn msg=\"box down\" box=PS-LAB3 address=" + three + " reason=timeout"), 1)
        << e.process.err();
    EXPECT_EQ(count_of(lines, "level=warn msg=\"box down\" box=PS-SHORT address=" +
                                  lab.ping_address("PS-SHORT").insert(8, ":") + " reason=malformed"), 1);
    EXPECT_EQ(count_of(lines, "level=warn msg=\"box down\" box=PS-LAB1 address=" + three + " reason=timeout"), 1)
        << e.process.err();
    EXPECT_EQ(count_of(lines, "level=info msg=\"box up\" box=PS-LAB3 address=" + one), 1) << e.process.err();
    EXPECT_EQ(count_of(lines, "level=info msg=\"box up\" box=PS-LAB1 address=" + one), 0);
    // Every poll overruns here: said when it begins, not each time.
    EXPECT_EQ(count_of(lines, "level=warn msg=\"polls overrun the interval\""), 1) << e.process.err();
    EXPECT_EQ(lines.back(), "level=info msg=stopped");

    Exporter quiet(lab.env(), {"--interval", "1", "--log.level", "error"});
    quiet.after_poll();
    EXPECT_EQ(quiet.process.stop(), 0);
    EXPECT_EQ(quiet.process.err(), "");
}

// --web.config.file: TLS with a certificate made here, and basic auth with
// a bcrypt hash; a file that asks for what the exporter cannot do is
// refused with the reason.
TEST(Exporter, WebConfigServesTLSAndAsksForThePassword) {
    zt::Lab lab(kLab);
    zt::TempDir dir;
    zt::Result made = zt::run("/bin/sh", {"-c",
        "cd " + dir.path() + " && openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem "
        "-out cert.pem -days 2 -subj /CN=localhost -addext subjectAltName=IP:127.0.0.1 2>&1 && "
        "openssl genrsa -out other.pem 2048 2>&1"});
    ASSERT_EQ(made.status, 0) << made.out;
    char salt[64];
    ASSERT_NE(crypt_gensalt_rn("$2b$", 5, nullptr, 0, salt, sizeof salt), nullptr);
    const std::string hash = crypt("s3cret pass", salt);
    const std::string config = dir.write("web.yml",
        "tls_server_config:\n  cert_file: cert.pem\n  key_file: " + dir.file("key.pem") + "\n"
        "basic_auth_users:\n  alice: '" + hash + "'\n");
    Exporter e(lab.env(), {"--interval", "3600", "--web.config.file", config});
    const std::string url = "https://127.0.0.1:" + std::to_string(e.port) + "/metrics";
    auto curl = [&](const std::string& user) {
        std::string cmd = "curl -s -o " + dir.file("body") + " -w '%{http_code}' --cacert " +
                          dir.file("cert.pem") + (user.empty() ? "" : " -u '" + user + "'") + " " + url;
        return zt::run("/bin/sh", {"-c", cmd}).out;
    };
    ASSERT_TRUE(eventually([&] { return curl("") == "401"; }, 10)) << curl("");
    EXPECT_EQ(curl("alice:wrong"), "401");
    EXPECT_EQ(curl("bob:s3cret pass"), "401");
    EXPECT_EQ(curl("alice:s3cret pass"), "200");
    EXPECT_NE(zt::slurp(dir.file("body")).find("zezur_exporter_build_info"), std::string::npos);
    // Twice: the second is the remembered one.
    EXPECT_EQ(curl("alice:s3cret pass"), "200");
    // Plain HTTP gets no metrics.
    EXPECT_EQ(http_get(e.port, "/metrics").find("zezur_"), std::string::npos);
    // A real Prometheus, as its documentation configures a scrape over TLS
    // with a password.
    {
        Prometheus prometheus({}, "  - job_name: zezur-tls\n    scheme: https\n"
                                  "    tls_config:\n      ca_file: " + dir.file("cert.pem") + "\n"
                                  "    basic_auth:\n      username: alice\n      password: 's3cret pass'\n"
                                  "    static_configs:\n      - targets: [\"127.0.0.1:" + std::to_string(e.port) + "\"]\n");
        EXPECT_TRUE(eventually([&] {
            return prometheus.has_result("zezur_exporter_build_info{job=\"zezur-tls\"} == 1");
        }, 30)) << prometheus.query("up");
        EXPECT_EQ(prometheus.process.stop(), 0) << prometheus.process.err();
    }
    EXPECT_EQ(e.process.stop(), 0);
    EXPECT_NE(e.process.err().find(" tls=on basic_auth=on "), std::string::npos) << e.process.err();

    struct Bad {
        std::string text, err;
    };
    const Bad bad[] = {
        {"tls_server_config:\n  cert_file: cert.pem\n  key_file: key.pem\n  client_auth_type: RequireAndVerifyClientCert\n",
         "tls_server_config: unknown field client_auth_type"},
        {"tls_server_config:\n  cert_file: cert.pem\n", "tls_server_config: needs both cert_file and key_file"},
        {"tls_server_config:\n  cert_file: cert.pem\n  key_file: none.pem\n", "tls_server_config: " + dir.file("none.pem") + ": cannot be read"},
        {"basic_auth_users:\n  alice: secret\n", "basic_auth_users: alice: not a bcrypt hash"},
        // Read whole, refused by TLS itself.
        {"tls_server_config:\n  cert_file: cert.pem\n  key_file: other.pem\n",
         "GnuTLS failed to setup x509 certificate/key: The certificate and the given key do not match\n"},
        {"http_server_config:\n  http2: true\n", "unknown field http_server_config"},
        {"[1, 2\n", ""},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.text);
        std::string file = dir.write("bad.yml", b.text);
        zt::Result r = zt::run("zezur-exporter", {"--web.config.file", file}, lab.env());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind("zezur-exporter: --web.config.file: " + file + ": " + b.err, 0), 0u) << r.err;
    }
}

// Sixteen boxes, twelve of them off, watched in probe mode by a real
// Prometheus with the shipped box-down alert (its wait shortened to three
// seconds): it fires for all twelve within five scrapes of its wait, for
// none of the four that answer, and no alert flaps while it is watched.
TEST(Exporter, TwelveOfSixteenBoxesOffAlertInProbeModeAndNoneFlaps) {
    zt::Lab lab(many_boxes(16, 12));
    Exporter e(lab.env(), {"--interval", "3600"});
    zt::TempDir dir;
    std::string rules = zt::slurp(MONITORING "/zezur-alerts.yml");
    const std::string wait = "expr: zezur_box_up == 0\n        for: 5m";
    ASSERT_NE(rules.find(wait), std::string::npos);
    rules.replace(rules.find(wait), wait.size(), "expr: zezur_box_up == 0\n        for: 3s");
    Prometheus prometheus({dir.write("alerts.yml", rules)}, probe_job(e.listen()));
    const std::string firing = "count(ALERTS{alertname=\"ZezurBoxDown\",alertstate=\"firing\"})";
    auto began = Clock::now();
    ASSERT_TRUE(eventually([&] { return prometheus.has_result(firing + " == 12"); }, 30))
        << prometheus.query("ALERTS");
    // Prometheus needs a scrape or two to find the targets through /sd.
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - began).count(), 3 + 5 + 5);
    for (int i = 12; i < 16; ++i)
        EXPECT_FALSE(prometheus.firing("ZezurBoxDown", "PS-0" + std::to_string(i)));
    std::this_thread::sleep_for(std::chrono::seconds(10));
    // Twelve firing at every second of the last ten, and never a scrape
    // without the box's series.
    EXPECT_TRUE(prometheus.has_result("min_over_time((" + firing + ")[10s:1s]) == 12"))
        << prometheus.query("min_over_time((" + firing + ")[10s:1s])");
    EXPECT_TRUE(prometheus.has_result("max_over_time((" + firing + ")[10s:1s]) == 12"));
    EXPECT_FALSE(prometheus.has_result("changes(zezur_box_up[10s]) > 0"))
        << prometheus.query("changes(zezur_box_up[10s]) > 0");
    EXPECT_TRUE(prometheus.has_result("min_over_time(count(zezur_box_up)[10s:1s]) == 16"));
    EXPECT_EQ(prometheus.process.stop(), 0) << prometheus.process.err();
}

// The options /etc/default/zezur-exporter sets are the defaults --help
// names, so that enabling the service changes nothing the manual says.
TEST(Exporter, TheSettingsFileSetsTheDocumentedDefaults) {
    std::string opts;
    std::istringstream in(zt::slurp(DEFAULTS));
    for (std::string line; std::getline(in, line);)
        if (line.rfind("ZEZUR_EXPORTER_OPTS=\"", 0) == 0) opts = line.substr(21, line.size() - 22);
    ASSERT_FALSE(opts.empty());
    const std::string help = zt::run("zezur-exporter", {"--help"}).out;
    std::istringstream words(opts);
    int checked = 0;
    for (std::string option, value; words >> option >> value; ++checked) {
        SCOPED_TRACE(option + " " + value);
        auto at = help.find("  " + option + " ");
        ASSERT_NE(at, std::string::npos);
        auto next = help.find("\n  --", at + 1);
        const std::string text = help.substr(at, next - at);
        EXPECT_TRUE(text.find("default " + value) != std::string::npos ||
                    text.find("default " + value + ")") != std::string::npos) << text;
    }
    EXPECT_EQ(checked, 4);
}

// The bindery from a NetWare file server: the exporter logs in once, has
// the shell read the boxes anew from the server at each interval, and
// logs out at its stop.
TEST(Exporter, ReadsItsBinderyFromAFileServerAtEachInterval) {
    zt::Lab lab(kLab);
    zt::FakeFileServer fs(zt::ServerFault::none, zt::slurp(lab.bindery_path()), {{"ALICE", "HELLO123", 0x11}});
    ASSERT_TRUE(fs.ok());
    zt::Env env = lab.env();
    env.erase("NW_BINDERY");
    env["NW_SERVER"] = fs.address();
    const std::string credentials = lab.dir().write("nwclient", fs.address() + "/ALICE HELLO123\n");
    chmod(credentials.c_str(), 0600);
    env["NW_CLIENT"] = credentials;
    auto count = [&](const std::string& call) {
        std::vector<std::string> calls = fs.calls();
        return std::count(calls.begin(), calls.end(), call);
    };
    Exporter e(env, {"--interval", "1"});
    std::string m = e.after_poll();
    EXPECT_EQ(Exporter::value(m, "zezur_bindery_boxes"), 4) << m << e.process.err();
    EXPECT_EQ(Exporter::value(m, "zezur_box_up{box=\"PS-LAB1\"}"), 1);
    EXPECT_EQ(Exporter::value(m, "zezur_poll_errors_total{box=\"\",reason=\"bindery\"}"), -1);
    const auto scans = count("23/55");
    e.after_poll();
    EXPECT_GT(count("23/55"), scans);
    EXPECT_EQ(count("1111"), 1);
    EXPECT_EQ(e.process.stop(), 0) << e.process.err();
    EXPECT_EQ(count("5555"), 1);
}
