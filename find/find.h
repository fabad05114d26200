// zezur-find: asks every box of a network for its network settings at once
// and lists the boxes that answer, or writes them as bindery-file lines.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli.h"
#include "nwclient/frame.h"

namespace zfind {

// The most UDP ports of one --udp range.
inline constexpr unsigned kMaxUdpPorts = 4096;
// The longest --wait, in seconds.
inline constexpr double kMaxWait = 3600;

// In UDP direct mode a node is an IPv4 address and a UDP port; --udp names
// the boxes' host and a range of their ports.
struct UdpRange {
    std::array<uint8_t, 4> host{};   // network byte order
    uint16_t first = 0, last = 0;
};

struct Options {
    double wait = 2;                                  // seconds
    std::optional<std::array<uint8_t, 4>> network;    // unset: this network
    std::vector<UdpRange> udp;                        // each --udp, in order
    bool bindery = false;
    bool json = false;
    std::string update;                               // --update FILE
    bool prune = false;                               // --update --prune
    bool watch = false;                               // --watch
    double interval = 10;                             // --interval, seconds
    // On Ethernet the frame type IPX_FRAME names; none for auto. find asks
    // in every type whatever it names, and warns of a box not heard in it.
    bool ethernet = false;
    std::optional<nwclient::FrameType> client_frame;
};

// zezur-find's command line, as --help and a usage error say it.
extern const cli::Program kProgram;

// Reads the command line. Nothing: go on; otherwise the exit status, once
// --help or --version has printed or a usage error has been reported.
std::optional<int> parse_options(int argc, char** argv, Options* options);

// One box that answered: its machine name as it gave it, the address it
// answered from, and the frame type and mode bytes of its record.
struct Box {
    std::string name;
    std::array<uint8_t, 12> address{};   // network, node, socket
    uint8_t etype = 0;
    uint8_t nw_mode = 0;
    uint8_t esearch = 0;
    // On Ethernet, the frame types it was heard in (bit 1 << type) and the
    // last of them; 0 and none over UDP.
    unsigned frames = 0;
    std::optional<nwclient::FrameType> frame;
};

// An answer's data read as the network-settings record: false when it is
// too short to be one.
bool read_answer(std::span<const uint8_t> data, const std::array<uint8_t, 12>& source, Box* out);

// What asking found: the boxes, or why the question could not be asked.
struct Findings {
    nwclient::Status status;
    std::vector<Box> boxes;   // in the order they answered, once each
};
Findings ask(const Options& options);

// The boxes in the order of their bindery names (upper-cased), then of
// their names as given, then of their addresses.
void sort_boxes(std::vector<Box>& boxes);

// The name as a line can show it: every byte that is not a printable
// character other than a blank, and the backslash, as \xNN; "" for none.
std::string shown_name(std::string_view name);

// The name as the bindery keeps it: upper-cased, the letters a to z only.
std::string bindery_name(std::string_view name);

// Why a machine name cannot be a bindery name; empty when it can.
std::string bindery_fault(std::string_view name);

// A box as the bindery would hold it: its bindery name and address, or why
// it cannot (fault not empty). Boxes that share a name get none.
struct BinderyEntry {
    std::string name;
    std::array<uint8_t, 12> address{};
    std::string fault;
};
std::vector<BinderyEntry> bindery_entries(const std::vector<Box>& boxes);
// The names that more than one box answers as: one warning line each
// (without the program's name), naming every box.
std::vector<std::string> name_conflicts(const std::vector<Box>& boxes);

// The sorted boxes as listing lines or as bindery-file lines.
void print_listing(const std::vector<Box>& boxes);
void print_bindery(const std::vector<Box>& boxes);
// The same as one JSON array, for scripts: "[]" when there is none.
void print_json(const std::vector<Box>& boxes);
// One box as a JSON object on one line, e its bindery entry; with event,
// a member "event" first that says it.
std::string box_json(const Box& box, const BinderyEntry& e, const char* event);
// One box as the listing's columns, one blank between them.
std::string listing_line(const Box& box);

// Where a box's frame types disagree with the client's or its own
// nw_packet: one warning line each (without the program's name), in the
// order of the boxes.
std::vector<std::string> frame_warnings(const std::vector<Box>& boxes, const Options& options);

// Whether the bindery file at path can be updated: it is missing, or a
// regular file that the shell would read. A failure has exit status 2:
// the file is checked before the boxes are asked, so that a wrong path
// costs no wait.
nwclient::Status check_bindery(const std::string& path);

// --watch: asks again and again, a round every options.interval seconds,
// and prints a line when a box appears, changes its address or the frame
// type it is heard in, or goes away (no answer in two rounds in a row).
// Returns only when it fails: when the driver does, or, with no message
// (the write that failed is said as the program ends), when standard
// output can no longer be written.
nwclient::Status watch(const Options& options);

// The bindery lines of the boxes merged into the bindery file at path, read
// anew: a box of a name not there is added, one whose address changed
// takes the new one, the rest of the file is kept as it was; the file is
// replaced whole or not at all. A line zezur-find adds ends with the
// comment kFoundMark, which the shell reads past; with prune, such a line
// of a box that did not answer is removed (never one without the mark: a
// line written by hand stays). Says on standard output what changed. A
// failure has exit status 2.
inline constexpr const char* kFoundMark = "# found by zezur-find";
nwclient::Status update_bindery(const std::vector<Box>& boxes, const std::string& path, bool prune);

}  // namespace zfind
