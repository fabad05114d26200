#include "bindery.h"

#include <array>
#include <cstring>

#include "nwclient/nwbindery.h"
#include "nwclient/text.h"
#include "zezur/names.h"

namespace exporter {

std::string Target::address_text() const {
    std::array<uint8_t, 12> a;
    std::memcpy(a.data(), &address, a.size());
    std::string text = nwclient::format_ipx_address(a);
    text.resize(21);
    return text;
}

const char* reason(Failure f) {
    switch (f) {
    case Failure::timeout: return "timeout";
    case Failure::malformed: return "malformed";
    case Failure::unreachable: return "unreachable";
    case Failure::busy: return "busy";
    case Failure::stopped: return "stopped";
    case Failure::none: break;
    }
    return "";
}

std::string field_label(const char* field, std::size_t size) {
    return nwclient::escaped_text({field, strnlen(field, size)});
}

bool read_boxes(std::vector<Target>& out) {
    if (ReloadBindery() != 0) return false;
    std::vector<Target> boxes;
    uint32_t id = 0xFFFFFFFF;
    char name[zezur::VSP_NAME_SIZE];
    int code;
    while ((code = ScanBinderyObject("*", OT_ZEZUR_BOX, &id, name, nullptr, nullptr, nullptr,
                                     nullptr)) == 0) {
        uint8_t value[128];
        if (ReadPropertyValue(name, OT_ZEZUR_BOX, "NET_ADDRESS", 1, value, nullptr,
                              nullptr) != 0)
            continue;
        Target t;
        // zezur-find writes any byte above 0x20 into a name: a byte of 0x80
        // or more is no UTF-8, and one label that is not makes Prometheus
        // drop the whole scrape.
        t.box = field_label(name, sizeof name);
        std::memcpy(&t.address, value, sizeof t.address);
        boxes.push_back(std::move(t));
    }
    // A scan ends with no such object. Anything else is a bindery that
    // could not be read whole: the shell's first choosing of its backend
    // says yes to the reload before the file has been read, and a server
    // may fail in the middle.
    if (code != NW_NO_SUCH_OBJECT) return false;
    out = std::move(boxes);
    return true;
}

}  // namespace exporter
