#include "ncp/locate.h"

#include <cstring>

#include "ncp/reply.h"
#include "ncp/transport.h"
#include "nwclient/bytes.h"
#include "nwclient/text.h"

namespace nwclient::ncp {
namespace {

// Ticks each query waits for an answer that names the server. A server on
// the segment answers within a few; the whole search stays well inside
// the limit of one request.
constexpr uint16_t kNearestWait = 18;
constexpr uint16_t kGeneralWait = 36;
constexpr int kGeneralTries = 2;

bool name_char(char c) {
    const auto b = static_cast<unsigned char>(c);
    return b > 0x20 && b < 0x7F && !std::strchr("/\\:;,*?", c);
}

// The search, on a socket of its own that closes with it, so that a late
// answer never reaches the connection's socket: the query goes to the
// broadcast node on socket 0452, the answers come back here.
class SapQuery {
public:
    SapQuery() {
        if (IPXOpenSocket(&socket_, 0) != 0) socket_ = 0;
        send_.socketNumber = socket_;
        send_.fragmentCount = 2;
        send_.fragmentDescriptor[0] = {&send_header_, sizeof send_header_};
        send_.fragmentDescriptor[1] = {query_, sizeof query_};
        std::memset(&send_header_, 0, sizeof send_header_);
        send_header_.packetType = kIpxTypeSap;
        std::memset(send_header_.destNode, 0xFF, 6);
        send_header_.destSocket = IntSwap(kSapSocket);
        if (socket_ != 0) post();
    }
    ~SapQuery() {
        if (socket_ != 0) IPXCloseSocket(socket_);
    }
    SapQuery(const SapQuery&) = delete;
    SapQuery& operator=(const SapQuery&) = delete;

    bool opened() const { return socket_ != 0; }

    bool routed() {
        uint8_t to[12];
        std::memcpy(to, send_header_.destNetwork, 4);
        std::memcpy(to + 4, send_header_.destNode, 6);
        std::memcpy(to + 10, &send_header_.destSocket, 2);
        int ticks;
        return IPXGetLocalTarget(to, send_.immediateAddress, &ticks) == 0;
    }

    // Sends one query and waits up to wait ticks for an entry that names
    // the server; its address when one does.
    std::optional<std::array<uint8_t, 12>> ask(uint16_t operation, std::string_view name, uint16_t wait) {
        put_be16(query_, operation);
        put_be16(query_ + 2, kTypeFileServer);
        IPXSendPacket(&send_);
        const uint16_t begun = IPXGetIntervalMarker();
        while (send_.inUseFlag.load(std::memory_order_acquire) != 0) IPXRelinquishControl();
        while (ticks_since(begun, IPXGetIntervalMarker()) <= wait) {
            if (receive_.inUseFlag.load(std::memory_order_acquire) != 0) {
                IPXRelinquishControl();
                continue;
            }
            auto found = look(name);
            post();
            if (found) return found;
        }
        return std::nullopt;
    }

private:
    void post() {
        receive_.linkAddress = nullptr;
        receive_.ESRAddress = nullptr;
        receive_.socketNumber = socket_;
        receive_.fragmentCount = 2;
        receive_.fragmentDescriptor[0] = {&receive_header_, sizeof receive_header_};
        receive_.fragmentDescriptor[1] = {data_, sizeof data_};
        IPXListenForPacket(&receive_);
    }

    std::optional<std::array<uint8_t, 12>> look(std::string_view name) {
        if (receive_.completionCode != IPX_CC_OK) return std::nullopt;
        if (receive_header_.sourceSocket != IntSwap(kSapSocket)) return std::nullopt;
        const uint16_t length = IntSwap(receive_header_.length);
        if (length < kIpxHeaderSize || length - kIpxHeaderSize > sizeof data_) return std::nullopt;
        const std::span<const uint8_t> data(data_, length - kIpxHeaderSize);
        for (size_t i = 0; i < service_entries(data); ++i) {
            const auto e = read_service_entry(data, i);
            if (!e || e->type != kTypeFileServer || e->hops >= sap::kUnreachable) continue;
            if (same_server({e->name, strnlen(e->name, kNameField)}, name)) return e->address;
        }
        return std::nullopt;
    }

    uint16_t socket_ = 0;
    IPXHeader send_header_{};
    ECB send_{};
    uint8_t query_[sap::kQuerySize]{};
    IPXHeader receive_header_{};
    ECB receive_{};
    uint8_t data_[kIpxMaxData]{};
};

}  // namespace

bool same_server(std::string_view a, std::string_view b) {
    auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c; };
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i])) return false;
    return true;
}

std::optional<ServerName> parse_server(std::string_view text) {
    if (text.size() == 21 && text[8] == ':') {
        std::array<uint8_t, 12> a{};
        if (!hex_bytes(text.substr(0, 8), &a[0], 4) || !hex_bytes(text.substr(9, 12), &a[4], 6))
            return std::nullopt;
        put_be16(&a[10], kNcpSocket);
        return ServerName{std::string(text), a};
    }
    if (text.empty() || text.size() > kMaxObjectName) return std::nullopt;
    for (char c : text)
        if (!name_char(c)) return std::nullopt;
    return ServerName{std::string(text), std::nullopt};
}

Status find_by_sap(std::string_view name, std::array<uint8_t, 12>* address) {
    SapQuery q;
    if (!q.opened()) return Status::failure("the IPX driver has no socket left for the service query");
    if (!q.routed())
        return Status::failure(
            "finding a file server by name needs broadcasts (IPX on Ethernet or a tunnel server); "
            "NW_SERVER=NETWORK:NODE reaches one directly");
    auto a = q.ask(sap::nearest_query, name, kNearestWait);
    for (int i = 0; !a && i < kGeneralTries; ++i) a = q.ask(sap::general_query, name, kGeneralWait);
    if (!a) return Status::failure("no file server of that name answered the service queries");
    *address = *a;
    return {};
}

}  // namespace nwclient::ncp
