#include "directory.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>

#include "nwclient/text.h"

namespace exporter {

void Directory::set(std::vector<Target> boxes) {
    std::lock_guard lock(mutex_);
    boxes_ = std::move(boxes);
}

// Looked up in place: a burst of probes each copying the whole directory
// would cost the HTTP threads a fleet's worth of strings per probe.
bool Directory::find(const std::string& name, Target* out) const {
    std::lock_guard lock(mutex_);
    for (const auto* list : {&boxes_, &discovered_})
        for (const Target& t : *list)
            if (t.box == name) {
                *out = t;
                return true;
            }
    return false;
}

bool Directory::find(const zezur::IPXAddress& address, Target* out) const {
    std::lock_guard lock(mutex_);
    for (const auto* list : {&boxes_, &discovered_})
        for (const Target& t : *list)
            if (std::memcmp(&t.address, &address, sizeof address) == 0) {
                *out = t;
                return true;
            }
    return false;
}

void Directory::set_discovered(std::vector<Target> boxes) {
    std::lock_guard lock(mutex_);
    discovered_ = std::move(boxes);
}

std::vector<Target> Directory::all() const {
    std::lock_guard lock(mutex_);
    std::vector<Target> out = boxes_;
    auto same = [](const Target& a, const Target& b) {
        return std::memcmp(&a.address, &b.address, sizeof a.address) == 0;
    };
    for (const Target& d : discovered_)
        if (std::none_of(out.begin(), out.end(), [&](const Target& t) { return same(t, d); }))
            out.push_back(d);
    return out;
}

nwclient::Status resolve_target(const Directory& boxes, const std::string& text, Target* out) {
    if (text.empty())
        return nwclient::Status::failure(
            "target: expected a box name or an IPX address NNNNNNNN:NNNNNNNNNNNN");
    std::string name = text;
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (boxes.find(name, out)) return {};
    // NNNNNNNN:NNNNNNNNNNNN, the box's socket implied as qnping takes it,
    // or written out as qnstat prints it.
    std::string address = name;
    if (address.size() == 26 && address.compare(21, 5, ":8116") == 0) address.resize(21);
    std::array<uint8_t, 12> a{};
    if (address.size() == 21 && nwclient::parse_ipx_address(address + ":0000", &a)) {
        a[10] = static_cast<uint8_t>(zezur::VSP_SOCKET >> 8);
        a[11] = static_cast<uint8_t>(zezur::VSP_SOCKET);
        std::memcpy(&out->address, a.data(), sizeof out->address);
        out->box = address;
        // A box of the bindery at that address keeps its name.
        Target known;
        if (boxes.find(out->address, &known)) out->box = known.box;
        return {};
    }
    return nwclient::Status::failure(
        "target: no box of that name in the bindery, and no IPX address NNNNNNNN:NNNNNNNNNNNN");
}

}  // namespace exporter
