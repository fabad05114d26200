// What the end-to-end tests share: running a built program with chosen
// input and environment, and a lab of boxes played by zezur-sim.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zt {

class Emulator;

using Env = std::map<std::string, std::string>;

struct Result {
    std::string out;   // standard output, byte for byte
    std::string err;   // standard error
    int status = -1;   // exit status; 128 + signal when killed
};

// Path of a program built in this tree: "qnping", "vspcon", "zezur-sim"...
std::string binary(const std::string& name);

// Runs a program with args, the given environment added to a clean one
// (PATH and HOME kept, every IPX_ and NW_ variable of ours removed), input
// on standard input (then closed). A run that outlives timeout seconds is
// killed and fails the test.
Result run(const std::string& program, const std::vector<std::string>& args,
           const Env& env = {}, const std::string& input = "",
           double timeout = 30);

// A scratch directory, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // Writes a file here and returns its path.
    std::string write(const std::string& name, const std::string& text) const;
private:
    std::string path_;
};

// Reads a whole file ("" when it cannot be read).
std::string slurp(const std::string& path);

// The tick rate the end-to-end tests run the marker at, for the programs
// and the emulator alike: 180 ticks pass in a fraction of a second.
inline constexpr const char* kFastTicks = "1000";

// What the console prints as it starts on a box: its banner.
inline constexpr const char* kConsoleBanner =
    "ZE-ZUR\nZE-ZUR print server tools, version " ZEZUR_VERSION "\n"
    "Free software under the ISC licence.\n";

// zezur-sim playing the boxes of a lab file, with its bindery file written
// for a login, its request log kept, and the fast tick rate. The
// constructor returns once every box listens; the destructor stops it.
class Lab {
public:
    // lab_json: the lab file's text. login: the bindery's login line
    // ("SUPERVISOR 33"), empty for none. extra: further emulator options.
    explicit Lab(const std::string& lab_json,
                 const std::string& login = "SUPERVISOR 33",
                 const std::vector<std::string>& extra = {});
    ~Lab();
    Lab(const Lab&) = delete;
    Lab& operator=(const Lab&) = delete;

    // The environment for a program run against this lab: IPX_TICK_HZ and
    // NW_BINDERY, and IPX_SERVER, IPX_ADDRESS, IPX_NETWORK when the test's
    // own environment sets them (the emulator then runs on them too), and
    // IPX_INTERFACE and IPX_FRAME likewise.
    Env env() const;
    const std::string& bindery_path() const { return bindery_; }
    // A box's IPX address as qnping takes it: 20 hex digits, network then
    // node. "NAME/2" is the second node of a box with an "other_node" fault.
    std::string ping_address(const std::string& box) const;
    // The request log so far: one line per datagram received.
    std::string log() const;
    // The data bytes the emulator received, one string of upper-case hex
    // pairs separated by blanks ("AB 1C 14 00 1E") per datagram, oldest
    // first, for one box (both its nodes; "NAME/2" the second alone) or
    // (box "") for all.
    std::vector<std::string> requests(const std::string& box = "") const;
    // Stops the emulator now (as a box that goes away).
    void stop();
    // Sends the emulator this signal and waits for its end; returns its
    // exit status, 128 + signal when the signal killed it (SIGKILL: a box
    // whose power fails).
    int kill(int signal);
    const TempDir& dir() const { return dir_; }

private:
    TempDir dir_;
    std::string bindery_, log_;
    std::map<std::string, std::string> ping_;   // box name -> 20 hex digits
    std::unique_ptr<Emulator> emulator_;
};

// A loopback address of this test's own (127.N.N.1, from the process ID),
// set as IPX_ADDRESS for what the test starts while it lives: the lab's
// boxes and the programs bind it instead of 127.0.0.1. A test that kills a
// lab while a program still sends to its ports needs it: once the boxes
// are gone the kernel hands their port numbers to the next test's sockets,
// and a program of this test would otherwise reach a box of that one.
class OwnLoopback {
public:
    OwnLoopback();
    ~OwnLoopback();
    OwnLoopback(const OwnLoopback&) = delete;
    OwnLoopback& operator=(const OwnLoopback&) = delete;

private:
    bool had_ = false;
    std::string before_;
};

}  // namespace zt
