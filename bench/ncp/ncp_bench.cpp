// The shell on the emulator's file server against the shell on a bindery
// file, in the same run and taking turns, at the real tick rate:
//
// - qnstat BOX, the whole program: with the bindery from the server it
//   attaches, logs in, asks the access level and the box's address, logs
//   out; from the file it reads the file. Wall time, median of each.
// - the exporter's bindery reload of 1000 boxes (ncp_reload): reload,
//   scan and address read of every box, from the server and from the
//   file; and the NCP round trips the server's reload makes per box.
//
// --smoke: one run of each.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "benchkit.h"
#include "nwclient/ncp_password.h"
#include "nwclient/text.h"

namespace {

constexpr int kBoxes = 1000;
constexpr uint32_t kUserId = 0x01000001;
const char kPassword[] = "BENCH";

// lab_of's boxes and a file server that knows a supervisor.
std::string lab_with_server(int boxes) {
    std::string lab = bench::lab_of(boxes);
    const auto h = nwclient::ncp::hash_password(
        kUserId, {reinterpret_cast<const uint8_t*>(kPassword), sizeof kPassword - 1});
    lab.erase(lab.rfind('}'));
    return lab + bench::format(R"(, "file_server": {"name": "FS1", "users": [{"name": "SUPERVISOR",
        "id": "%u", "level": "0x33", "password_hash": "%s"}]}})",
                               kUserId, nwclient::hex_text(h.data(), h.size()).c_str()) +
           "\n";
}

struct Reload {
    int boxes = -1;
    double seconds = 0;
    double requests = 0;
};

Reload reload(const std::string& path, int n, const bench::Env& env) {
    bench::Run r = bench::run(path, {std::to_string(n)}, env);
    Reload out;
    if (r.status != 0) return out;
    std::istringstream in(r.out);
    in >> out.boxes >> out.seconds >> out.requests;
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    bench::Options opts = bench::parse_options(argc, argv);
    const std::string sim_path = bench::program(opts, "zezur-sim");
    const std::string qnstat = bench::program(opts, "qnstat");
    const std::string reloader = bench::program(opts, "ncp_reload");
    const char* stat_figure = "qnstat BOX, whole program: bindery from the file server (median)";
    const char* reload_figure = "bindery reload of 1000 boxes: from the file server (median)";
    if (sim_path.empty() || qnstat.empty() || reloader.empty()) {
        bench::unmeasured(stat_figure, "ratio <= 1.5", "zezur-sim, qnstat or ncp_reload not built");
        return 0;
    }
    bench::Sim sim(sim_path, lab_with_server(opts.smoke ? 10 : kBoxes));
    const bench::LabBox* server = nullptr;
    for (const bench::LabBox& b : sim.boxes())
        if (b.name == "FS1") server = &b;
    if (!sim.ok() || !server || sim.boxes().empty()) {
        bench::unmeasured(stat_figure, "ratio <= 1.5", sim.ok() ? "the lab's file server did not listen" : sim.error());
        return 1;
    }

    char dir[] = "/tmp/ncp-bench-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    const std::string address = server->hex20.substr(0, 8) + ":" + server->hex20.substr(8);
    const std::string credentials = std::string(dir) + "/nwclient";
    if (FILE* f = std::fopen(credentials.c_str(), "w")) {
        std::fprintf(f, "%s/SUPERVISOR %s\n", address.c_str(), kPassword);
        std::fclose(f);
    }
    chmod(credentials.c_str(), 0600);
    const bench::Env from_server = {{"NW_SERVER", address}, {"NW_CLIENT", credentials}};
    const bench::Env from_file = {{"NW_BINDERY", sim.bindery()}};

    const std::string box = sim.boxes()[0].name == "FS1" ? sim.boxes()[1].name : sim.boxes()[0].name;
    const int runs = opts.smoke ? 1 : 100;
    std::vector<double> server_walls, file_walls;
    int failures = 0;
    for (int i = 0; i < runs + 1; ++i) {
        bench::Run s = bench::run(qnstat, {box}, from_server);
        bench::Run f = bench::run(qnstat, {box}, from_file);
        if (s.status != 0 || f.status != 0) ++failures;
        // The first pair warms the page cache.
        if (i == 0) continue;
        if (s.status == 0) server_walls.push_back(s.wall);
        if (f.status == 0) file_walls.push_back(f.wall);
    }
    int status = 0;
    if (server_walls.empty() || file_walls.empty()) {
        bench::unmeasured(stat_figure, "ratio <= 1.5", "qnstat failed every run");
        status = 1;
    } else {
        const double s = bench::summarize(server_walls).median, f = bench::summarize(file_walls).median;
        bench::figure(stat_figure, bench::duration(s), bench::duration(f), bench::ratio(s / f), "ratio <= 1.5",
                      bench::verdict(s / f <= 1.5));
        std::printf("qnstat: %zu runs each, %d failed; server median %.3f ms, file median %.3f ms\n",
                    server_walls.size(), failures, s * 1e3, f * 1e3);
    }

    const int rounds = opts.smoke ? 1 : 5, per_round = opts.smoke ? 1 : 10;
    std::vector<double> server_reloads, file_reloads;
    double requests = 0;
    int boxes = 0;
    for (int i = 0; i < rounds; ++i) {
        Reload s = reload(reloader, per_round, from_server);
        Reload f = reload(reloader, per_round, from_file);
        if (s.boxes < 0 || f.boxes < 0 || s.boxes != f.boxes) continue;
        server_reloads.push_back(s.seconds);
        file_reloads.push_back(f.seconds);
        requests = s.requests;
        boxes = s.boxes;
    }
    if (server_reloads.empty()) {
        bench::unmeasured(reload_figure, "reported", "ncp_reload failed, or the two shells found other boxes");
        status = 1;
    } else {
        const double s = bench::summarize(server_reloads).median, f = bench::summarize(file_reloads).median;
        bench::figure(reload_figure, bench::duration(s), bench::duration(f), bench::ratio(s / f), "reported",
                      "reported");
        bench::figure("bindery reload from the file server: NCP round trips per box",
                      bench::format("%.3f", boxes ? requests / boxes : 0.0), "-", "-", "reported", "reported");
        std::printf("reload: %d boxes, %.0f requests a reload; server median %.3f ms, file median %.3f ms\n",
                    boxes, requests, s * 1e3, f * 1e3);
    }
    unlink(credentials.c_str());
    rmdir(dir);
    return status;
}
