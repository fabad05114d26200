// --discover: the question zezur-find asks, the network settings read sent
// to the broadcast node of our network, asked once an interval; each box
// that answers is a target of /sd, as a box of the bindery is.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ipx/engine.h"
#include "reading.h"

namespace exporter {

class Discovery {
public:
    Discovery();
    ~Discovery();
    Discovery(const Discovery&) = delete;
    Discovery& operator=(const Discovery&) = delete;

    // Asks again; the answers to the last question are found(). False when
    // no socket could be opened or the broadcast node is out of reach.
    bool ask(uint16_t now);
    // Whether answers may still come: a reply limit since the question.
    bool listening(uint16_t now) const;
    // Takes the answers that have come.
    void take();
    // The boxes that answered the last question whole so far.
    const std::vector<Target>& found() const { return found_; }

private:
    static constexpr std::size_t kBlocks = 64;
    static constexpr std::size_t kMostAnswers = 4096;
    std::unique_ptr<ipx::ReceiveBlock[]> blocks_;
    std::unique_ptr<ipx::Station> station_;
    std::vector<ipx::CanvassEntry> room_;
    std::unique_ptr<ipx::Canvass> canvass_;
    std::vector<Target> found_;
    uint16_t asked_ = 0;
    bool asking_ = false;
};

}  // namespace exporter
