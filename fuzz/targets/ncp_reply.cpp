// The reader of what a file server answers: every reply layout and the
// service entries of a SAP response, over whatever bytes come. The first
// byte picks the reader. A reply it takes must hold its layout; a name it
// gives back must end within its field, with zeros after.
#include <cstdlib>
#include <cstring>

#include "ncp/reply.h"

namespace {

using namespace nwclient::ncp;

void check_name(const char* name) {
    const void* end = std::memchr(name, 0, kNameField);
    if (!end) std::abort();
    for (const char* p = static_cast<const char*>(end); p < name + kNameField; ++p)
        if (*p != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::span<const uint8_t> reply(data + 1, size - 1);
    switch (data[0] % 8) {
    case 0:
        if (auto h = read_header(reply); h && reply.size() < kReplyHeader) std::abort();
        break;
    case 1:
        if (read_buffer_size(reply) && reply.size() < kBufferReply) std::abort();
        if (read_login_key(reply) && reply.size() < kLoginKeyReply) std::abort();
        break;
    case 2:
        if (auto r = read_object_id(reply)) {
            if (reply.size() < kObjectIdReply) std::abort();
            check_name(r->name);
        }
        break;
    case 3:
        if (auto r = read_scan(reply)) {
            if (reply.size() < kScanReply) std::abort();
            check_name(r->name);
        }
        break;
    case 4:
        if (read_property(reply) && reply.size() < kPropertyReply) std::abort();
        break;
    case 5:
        if (read_access(reply) && reply.size() < kAccessReply) std::abort();
        break;
    default: {
        const size_t n = service_entries(reply);
        if (n > sap::kMaxEntries || (n > 0 && 2 + n * sap::kEntrySize > reply.size())) std::abort();
        for (size_t i = 0; i <= n; ++i) {
            auto e = read_service_entry(reply, i);
            if (i == n && e) std::abort();
            if (e) check_name(e->name);
        }
        break;
    }
    }
    return 0;
}
