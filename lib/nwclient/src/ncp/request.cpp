#include "ncp/request.h"

#include <cstring>

#include "nwclient/bytes.h"

namespace nwclient::ncp {
namespace {

// Builds one request from byte 6 on; a string that does not fit its
// counted field turns the whole request into 0.
class Writer {
public:
    explicit Writer(RequestBuffer& out) : out_(out) {}
    void u8(uint8_t v) {
        if (at_ < out_.size()) out_[at_] = v;
        else bad_ = true;
        ++at_;
    }
    void be16(uint16_t v) { u8(static_cast<uint8_t>(v >> 8)); u8(static_cast<uint8_t>(v)); }
    void be32(uint32_t v) { be16(static_cast<uint16_t>(v >> 16)); be16(static_cast<uint16_t>(v)); }
    void bytes(std::span<const uint8_t> b) { for (uint8_t c : b) u8(c); }
    void counted(std::string_view s, size_t max) {
        if (s.size() > max) bad_ = true;
        u8(static_cast<uint8_t>(s.size()));
        for (char c : s) u8(static_cast<uint8_t>(c));
    }
    void counted(std::span<const uint8_t> s, size_t max) {
        if (s.size() > max) bad_ = true;
        u8(static_cast<uint8_t>(s.size()));
        bytes(s);
    }
    // Opens a function-23 call: the length word is filled in by done().
    void subfunction(Bindery sub) {
        u8(static_cast<uint8_t>(Function::bindery));
        be16(0);
        u8(static_cast<uint8_t>(sub));
        sub_ = true;
    }
    size_t done() {
        if (bad_ || at_ > out_.size()) return 0;
        if (sub_) put_be16(out_.data() + kOffSubLength, static_cast<uint16_t>(at_ - kOffSubfunction));
        return at_;
    }

private:
    RequestBuffer& out_;
    size_t at_ = kOffFunction;
    bool bad_ = false;
    bool sub_ = false;
};

}  // namespace

size_t encode_bare(RequestBuffer& out) {
    Writer w(out);
    w.u8(0);
    return w.done();
}

size_t encode_negotiate_buffer(RequestBuffer& out, uint16_t proposed) {
    Writer w(out);
    w.u8(static_cast<uint8_t>(Function::negotiate_buffer));
    w.be16(proposed);
    return w.done();
}

size_t encode_logout(RequestBuffer& out) {
    Writer w(out);
    w.u8(static_cast<uint8_t>(Function::logout));
    return w.done();
}

size_t encode_get_login_key(RequestBuffer& out) {
    Writer w(out);
    w.subfunction(Bindery::get_login_key);
    return w.done();
}

size_t encode_access_level(RequestBuffer& out) {
    Writer w(out);
    w.subfunction(Bindery::access_level);
    return w.done();
}

size_t encode_get_object_id(RequestBuffer& out, uint16_t type, std::string_view name) {
    Writer w(out);
    w.subfunction(Bindery::get_object_id);
    w.be16(type);
    w.counted(name, kMaxObjectName);
    return w.done();
}

size_t encode_keyed_login(RequestBuffer& out, std::span<const uint8_t, 8> answer, uint16_t type,
                          std::string_view name) {
    Writer w(out);
    w.subfunction(Bindery::keyed_login);
    w.bytes(answer);
    w.be16(type);
    w.counted(name, kMaxObjectName);
    return w.done();
}

size_t encode_login_object(RequestBuffer& out, uint16_t type, std::string_view name,
                           std::span<const uint8_t> password) {
    Writer w(out);
    w.subfunction(Bindery::login_object);
    w.be16(type);
    w.counted(name, kMaxObjectName);
    w.counted(password, kMaxPassword);
    return w.done();
}

size_t encode_scan_object(RequestBuffer& out, uint32_t last_seen, uint16_t type, std::string_view pattern) {
    Writer w(out);
    w.subfunction(Bindery::scan_object);
    w.be32(last_seen);
    w.be16(type);
    w.counted(pattern, kMaxObjectName);
    return w.done();
}

size_t encode_read_property(RequestBuffer& out, uint16_t type, std::string_view object, uint8_t segment,
                            std::string_view property) {
    Writer w(out);
    w.subfunction(Bindery::read_property);
    w.be16(type);
    w.counted(object, kMaxObjectName);
    w.u8(segment);
    w.counted(property, kMaxPropertyName);
    return w.done();
}

}  // namespace nwclient::ncp
