// What a box's answer says of it, and the names it gives as a listing and
// the bindery can hold them.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <tuple>

#include "find.h"
#include "nwclient/bindery.h"
#include "nwclient/text.h"
#include "zezur/records.h"

namespace zfind {

namespace {

using zezur::NETWORK_STRUCT;

}  // namespace

bool read_answer(std::span<const uint8_t> data, const std::array<uint8_t, 12>& source,
                 Box* out) {
    NETWORK_STRUCT net;
    if (!zezur::read_network(data, &net)) return false;
    // A name that fills its field has no terminator: all 48 bytes are it.
    out->name.assign(net.mname, std::find(net.mname, net.mname + zezur::VSP_NAME_SIZE, '\0'));
    out->address = source;
    out->etype = net.etype;
    out->nw_mode = net.nw_mode;
    out->esearch = net.esearch;
    return true;
}

void sort_boxes(std::vector<Box>& boxes) {
    std::stable_sort(boxes.begin(), boxes.end(), [](const Box& a, const Box& b) {
        return std::forward_as_tuple(bindery_name(a.name), a.name, a.address) <
               std::forward_as_tuple(bindery_name(b.name), b.name, b.address);
    });
}

std::string shown_name(std::string_view name) {
    // A blank is escaped too: the listing's columns are split at blanks.
    if (name.empty()) return "\"\"";
    return nwclient::escaped_text(name, 0x21);
}

std::string bindery_fault(std::string_view name) {
    if (name.empty()) return "gives no machine name";
    const char* fault = nwclient::bindery::name_fault(name);
    return fault ? "machine name " + shown_name(name) + " " + fault : "";
}

std::string bindery_name(std::string_view name) {
    std::string s(name);
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

}  // namespace zfind
