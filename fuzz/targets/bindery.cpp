// The bindery file parser, and the lookups the shell makes on what it
// accepted: each object is found under its own name and type, and the
// scan by type visits the objects of that type in file order.
#include <cstdlib>
#include <string_view>

#include "bindery_file.h"

using nwclient::bindery::Bindery;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    nwclient::bindery::Fault fault;
    std::unique_ptr<Bindery> b =
        Bindery::parse({reinterpret_cast<const char*>(data), size}, &fault);
    if (!b) {
        if (fault.line == 0 || fault.what.empty()) std::abort();
        return 0;
    }
    for (std::size_t i = 0; i < b->size(); ++i) {
        const nwclient::bindery::Object& o = b->at(i);
        if (o.length > nwclient::bindery::kNameMax || o.name[o.length] != '\0') std::abort();
        std::optional<std::size_t> at = b->find(o.view(), o.type);
        if (!at || b->at(*at).view() != o.view() || b->at(*at).type != o.type) std::abort();
        // A step of the scan from just before this object lands on it.
        if (b->next_of_type(i, o.type) != i) std::abort();
        if (b->next_of_type(i, nwclient::bindery::kAnyType) != i) std::abort();
    }
    if (b->size() > 0) {
        uint16_t type = b->at(0).type;
        std::size_t last = 0, steps = 0;
        for (std::size_t i = b->next_of_type(0, type); i < b->size();
             i = b->next_of_type(i + 1, type)) {
            if (b->at(i).type != type || (steps > 0 && i <= last)) std::abort();
            last = i;
            if (++steps > b->size()) std::abort();
        }
    }
    return 0;
}
