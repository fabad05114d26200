// The directory of targets: the bindery's boxes by name, and those that
// answered --discover's question, for the HTTP server's threads. The poller
// puts each new reading of the bindery here; /sd lists it and /probe finds
// its targets in it.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "cli/status.h"
#include "reading.h"

namespace exporter {

class Directory {
public:
    void set(std::vector<Target> boxes);
    // The box of that name, or at that address; false when there is none.
    bool find(const std::string& name, Target* out) const;
    bool find(const zezur::IPXAddress& address, Target* out) const;
    // The boxes that answered the discovery question: those at an address
    // of no box of the bindery are listed after the bindery's.
    void set_discovered(std::vector<Target> boxes);
    std::vector<Target> all() const;

private:
    mutable std::mutex mutex_;
    std::vector<Target> boxes_, discovered_;
};

// A probe's target as people type it: a box name of the directory in any
// case (upper-cased, as the programs take names), or an IPX address
// NNNNNNNN:NNNNNNNNNNNN, with or without the box's socket :8116. A failure
// says that it names nothing, in the words of the probe's answer.
nwclient::Status resolve_target(const Directory& boxes, const std::string& text, Target* out);

}  // namespace exporter
