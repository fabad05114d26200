// --watch: the network asked round after round, and what changed between
// rounds said as it happens, as avahi-browse does without -t: "+" for a box
// that appears, "~" for one whose address or frame type changed, "-" for
// one that went away, each followed by the box as the listing shows it; or
// with --json one JSON object a line, its "event" first.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>

#include "find.h"
#include "ipx/engine.h"
#include "nwclient/frames_heard.h"
#include "nwclient/nwipx.h"
#include "nwclient/settings.h"
#include "zezur/names.h"

namespace zfind {

namespace {

// A box is gone once it has missed this many rounds in a row: one answer
// lost on the way is no box switched off.
constexpr int kMissedRounds = 2;

struct Known {
    Box box;
    BinderyEntry entry;
    int missed = 0;
};

// Boxes are told apart by their machine names; boxes that share one, by
// their addresses as well.
std::string key_of(const Box& b, bool shared) {
    if (!shared) return b.name;
    return b.name + '\0' + std::string(b.address.begin(), b.address.end());
}

void say(const char* sign, const char* event, const Known& k, bool json) {
    if (json) std::printf("%s\n", box_json(k.box, k.entry, event).c_str());
    else std::printf("%s %s\n", sign, listing_line(k.box).c_str());
}

// Waits until ticks of the marker have passed since begin, counted tick by
// tick so that an interval longer than the marker's wrap is one too.
void pause_until(uint16_t begin, uint32_t ticks) {
    const auto tick = ipx::tick_period();
    uint16_t last = IPXGetIntervalMarker();
    for (uint32_t passed = static_cast<uint16_t>(last - begin); passed < ticks;) {
        IPXWaitUntil(std::chrono::steady_clock::now() + tick);
        uint16_t now = IPXGetIntervalMarker();
        passed += static_cast<uint16_t>(now - last);
        last = now;
    }
}

}  // namespace

nwclient::Status watch(const Options& options) {
    std::map<std::string, Known> known;
    const uint32_t interval = static_cast<uint32_t>(std::ceil(options.interval * nwclient::kTickHz));
    for (;;) {
        const uint16_t begun = IPXGetIntervalMarker();
        Findings found = ask(options);
        if (!found.status.ok()) return found.status;
        std::map<std::string, int> names;
        for (Box& b : found.boxes) {
            b.frames = nwclient::frame_types_heard(b.address.data());
            b.frame = nwclient::frame_heard(b.address.data());
            ++names[b.name];
        }
        sort_boxes(found.boxes);
        std::vector<BinderyEntry> entries = bindery_entries(found.boxes);
        std::map<std::string, bool> seen;
        for (std::size_t i = 0; i < found.boxes.size(); ++i) {
            const Box& b = found.boxes[i];
            std::string key = key_of(b, names[b.name] > 1);
            seen[key] = true;
            auto it = known.find(key);
            if (it == known.end()) {
                Known& k = known[key] = {b, entries[i], 0};
                say("+", "appeared", k, options.json);
                continue;
            }
            Known& k = it->second;
            // A box that searches answers in every type, the first of which
            // may differ from round to round: its frame type is no change.
            const bool searching = b.esearch & zezur::ESEARCH_AUTO;
            const bool changed =
                k.box.address != b.address || (!searching && k.box.frame != b.frame);
            k = {b, entries[i], 0};
            if (changed) say("~", "changed", k, options.json);
        }
        for (auto it = known.begin(); it != known.end();) {
            if (seen.count(it->first) || ++it->second.missed < kMissedRounds) {
                ++it;
                continue;
            }
            say("-", "gone", it->second, options.json);
            it = known.erase(it);
        }
        // Whoever reads the lines gets each round's at its end; a reader
        // that went away ends the watch.
        if (std::fflush(stdout) != 0) return nwclient::Status::failure("");
        pause_until(begun, interval);
    }
}

}  // namespace zfind
