// The lab: zezur-sim started on a lab file (emulator.h), with its bindery
// file and its request log in the lab's scratch directory and the marker
// running fast.
#include "harness.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sstream>

#include "emulator.h"
#include "nwclient/text.h"

extern char** environ;

namespace zt {

namespace {

// How long the emulator may take to open its boxes: a tunnel server can
// take a second per registration retry.
constexpr double kStartSeconds = 30;
constexpr double kStopSeconds = 10;

// The platform settings of the test's own environment that a lab passes on
// to the emulator and, through env(), to the programs: a test that sets
// IPX_SERVER runs the whole lab through that tunnel server.
const char* const kPassedOn[] = {"IPX_SERVER", "IPX_ADDRESS", "IPX_NETWORK", "IPX_INTERFACE",
                                 "IPX_FRAME"};

bool ours(const std::string& key) {
    return key.rfind("IPX_", 0) == 0 || key.rfind("NW_", 0) == 0;
}

}  // namespace

Lab::Lab(const std::string& lab_json, const std::string& login,
         const std::vector<std::string>& extra) {
    std::string labfile = dir_.write("lab.json", lab_json);
    bindery_ = dir_.file("bindery");
    log_ = dir_.file("log");
    std::string errfile = dir_.file("stderr");

    std::vector<std::string> args{binary("zezur-sim"), "--bindery", bindery_};
    if (!login.empty()) args.insert(args.end(), {"--login", login});
    args.insert(args.end(), {"--log", log_});
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(labfile);

    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) {
        std::string var = *e;
        if (!ours(var.substr(0, var.find('=')))) envs.push_back(var);
    }
    envs.push_back(std::string("IPX_TICK_HZ=") + kFastTicks);
    for (const char* key : kPassedOn)
        if (const char* v = getenv(key)) envs.push_back(std::string(key) + "=" + v);

    emulator_ = std::make_unique<Emulator>(args, envs, errfile, kStartSeconds);
    if (!emulator_->ready()) {
        emulator_->kill(SIGKILL);
        ADD_FAILURE() << emulator_->error() << ": " << slurp(errfile);
        return;
    }
    for (const nwclient::ListeningLine& l : emulator_->listening())
        ping_[l.name] = nwclient::hex_text(l.address.data(), 10);
}

Lab::~Lab() { stop(); }

void Lab::stop() {
    if (!emulator_) return;
    int status = emulator_->stop(kStopSeconds);
    if (status == -2)
        ADD_FAILURE() << "zezur-sim did not stop on SIGTERM";
    else if (status > 0)
        ADD_FAILURE() << "zezur-sim ended with status " << status << ": "
                      << slurp(dir_.file("stderr"));
}

int Lab::kill(int signal) { return emulator_ ? emulator_->kill(signal) : -1; }

// The passed-on settings are read at the time of the call, so they match the emulator's only if
// the test has not changed them since the lab started.
Env Lab::env() const {
    Env e{{"IPX_TICK_HZ", kFastTicks}, {"NW_BINDERY", bindery_}};
    for (const char* key : kPassedOn)
        if (const char* v = getenv(key)) e[key] = v;
    return e;
}

std::string Lab::ping_address(const std::string& box) const {
    auto it = ping_.find(box);
    if (it == ping_.end()) {
        ADD_FAILURE() << "the lab has no box " << box;
        return "";
    }
    return it->second;
}

std::string Lab::log() const { return slurp(log_); }

// A log line: time, source address, box (NAME, or NAME/2 for its second
// node), then the data bytes.
std::vector<std::string> Lab::requests(const std::string& box) const {
    std::vector<std::string> out;
    std::istringstream in(log());
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string when, source, name;
        if (!(fields >> when >> source >> name)) continue;
        // Box "A" takes the lines of "A" and "A/2", while "A/2" leaves out those of "A".
        if (!box.empty() && name != box && name != box + "/2") continue;
        std::string rest;
        // The rest still starts with the blank after the name. A datagram without data gives an
        // empty string, so it still counts.
        std::getline(fields, rest);
        if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
        out.push_back(rest);
    }
    return out;
}

}  // namespace zt
