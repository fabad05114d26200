// The file server's NCP and SAP. Every request is read through a cursor
// that refuses to step past the bytes it was given: a short or lying
// request earns a failure code, never a read beyond it.
#include "file_server.h"

#include <string.h>
#include <sys/random.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "nwclient/bindery_match.h"
#include "nwclient/bytes.h"
#include "nwclient/ncp_password.h"
#include "nwclient/ncp_wire.h"

namespace sim {

namespace ncp = nwclient::ncp;
namespace cc = nwclient::ncp::cc;

namespace {

constexpr uint16_t kCreate = static_cast<uint16_t>(ncp::PacketType::create_connection);
constexpr uint16_t kRequest = static_cast<uint16_t>(ncp::PacketType::request);
constexpr uint16_t kReply = static_cast<uint16_t>(ncp::PacketType::reply);
constexpr uint16_t kDestroy = static_cast<uint16_t>(ncp::PacketType::destroy_connection);
constexpr uint16_t kBusy = static_cast<uint16_t>(ncp::PacketType::busy);
constexpr uint8_t kBindery = static_cast<uint8_t>(ncp::Function::bindery);
constexpr uint8_t kLogout = static_cast<uint8_t>(ncp::Function::logout);
constexpr uint8_t kNegotiate = static_cast<uint8_t>(ncp::Function::negotiate_buffer);
using Sub = ncp::Bindery;

// The largest buffer the server accepts: an IPX packet's 546 data bytes
// hold 512 of file data and the NCP header.
constexpr uint16_t kBufferSize = 512;
// A NetWare server's own services are one hop away, on its internal net.
constexpr uint16_t kOwnHops = 1;
// These go into an object's flags byte, which scan_object and read_property send back unchanged.
constexpr uint8_t kStatic = 0x00, kDynamic = 0x01;
// Read: anyone logged in; write: the supervisor. The server's own object
// is read by anyone (the workstation looks at it before it logs in) and
// written by the server alone.
constexpr uint8_t kObjectSecurity = 0x31;
constexpr uint8_t kServerSecurity = 0x40;

// The request's bytes after the subfunction, taken in order.
class Cursor {
public:
    // Only a view is kept, so the request's bytes must outlive the cursor and each span taken from
    // it.
    explicit Cursor(std::span<const uint8_t> data) : data_(data) {}
    bool byte(uint8_t* out) {
        // at_ never passes data_.size(), and a failed read leaves it where it was.
        if (at_ + 1 > data_.size()) return false;
        *out = data_[at_++];
        return true;
    }
    bool word(uint16_t* out) {
        if (at_ + 2 > data_.size()) return false;
        *out = nwclient::get_be16(&data_[at_]);
        at_ += 2;
        return true;
    }
    // High word first: 00 01 00 02 reads as 0x00010002. If only two or three bytes are left, the
    // first word is already used up when this fails, so a caller gives up the request instead of
    // reading on.
    bool dword(uint32_t* out) {
        uint16_t hi, lo;
        if (!word(&hi) || !word(&lo)) return false;
        *out = uint32_t{hi} << 16 | lo;
        return true;
    }
    bool bytes(size_t n, std::span<const uint8_t>* out) {
        // n comes from a length byte or is the login key's size, so the sum cannot wrap.
        if (at_ + n > data_.size()) return false;
        *out = data_.subspan(at_, n);
        at_ += n;
        return true;
    }
    // A counted string: a length byte, then that many bytes.
    bool counted(std::span<const uint8_t>* out) {
        // 03 42 4F 42 yields the three bytes "BOB". A length of 0 succeeds with an empty span:
        // bindery_name turns that into a refusal, but for a password it is a valid value.
        uint8_t n;
        return byte(&n) && bytes(n, out);
    }

private:
    std::span<const uint8_t> data_;
    size_t at_ = 0;
};

// A bindery name of a request, upper-cased as the server keeps names. Empty
// when it cannot be one: too long, or holding a byte no name holds.
std::string bindery_name(std::span<const uint8_t> raw, size_t max) {
    if (raw.empty() || raw.size() > max) return "";
    std::string s;
    for (uint8_t c : raw) {
        // Blank, control bytes, DEL and everything above ASCII are refused. '*' and '?' pass,
        // because a scan pattern comes through here too; callers that need one exact name test it
        // with wild().
        if (c <= 0x20 || c >= 0x7F) return "";
        s += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
    return s;
}

bool wild(std::string_view name) { return name.find_first_of("*?") != std::string_view::npos; }

// High byte first, the order get_be16 reads: 0x0102 becomes 01 02.
void append16(FileServer::Bytes& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

void append32(FileServer::Bytes& out, uint32_t v) {
    append16(out, static_cast<uint16_t>(v >> 16));
    append16(out, static_cast<uint16_t>(v));
}

// The field has a fixed width whatever the name's length: the resize fills it with zeros, then the
// name is laid over its front and cut if it is longer than the field.
void append_name(FileServer::Bytes& out, const std::string& name) {
    size_t at = out.size();
    out.resize(at + ncp::kNameField, 0);
    std::memcpy(&out[at], name.data(), std::min(name.size(), ncp::kNameField));
}

// Compares without a branch on the bytes, so that the time a keyed login
// takes does not tell how much of the answer was right.
template <size_t N>
bool same(std::span<const uint8_t, N> a, std::span<const uint8_t, N> b) {
    // A differing bit stays set in diff whatever the later bytes hold, so the result is 0 only if
    // all N bytes agree.
    uint8_t diff = 0;
    for (size_t i = 0; i < N; ++i) diff |= a[i] ^ b[i];
    return diff == 0;
}

std::array<uint8_t, 8> fresh_key() {
    std::array<uint8_t, 8> key;
    // An error or a short count makes the fallback fill all eight bytes anew, so no byte is left
    // unset.
    if (getrandom(key.data(), key.size(), 0) != static_cast<ssize_t>(key.size())) {
        std::random_device device;
        for (auto& b : key) b = static_cast<uint8_t>(device());
    }
    return key;
}

}  // namespace

// The order of objects_ is the order of a scan: the given objects, then the server, then the
// users. The first two groups get consecutive IDs from kFirstObjectId, so after three given
// objects the server has kFirstObjectId + 3. Users bring their own IDs. The name is taken from
// config_, since the parameter has been moved from.
FileServer::FileServer(FileServerConfig config, const std::vector<BinderyObject>& objects,
                       const WireAddress& own, double tick_hz)
    : config_(std::move(config)), own_(own), tick_hz_(tick_hz) {
    uint32_t id = kFirstObjectId;
    for (const BinderyObject& o : objects)
        objects_.push_back(Object{o.name, o.type, id++, o.address, kStatic, kObjectSecurity});
    objects_.push_back(
        Object{config_.name, ncp::kTypeFileServer, id++, own_, kDynamic, kServerSecurity});
    // One loop fills both lists, so index i means the same user in config_.users, in accounts_ and
    // in the object's user field. login() and readable() depend on that.
    for (size_t i = 0; i < config_.users.size(); ++i) {
        const UserConfig& u = config_.users[i];
        objects_.push_back(Object{u.name, ncp::kTypeUser, u.id, std::nullopt, kStatic,
                                  kObjectSecurity, static_cast<long>(i)});
        accounts_.push_back(Account{0, false, u.grace_logins});
    }
}

BinderyObject FileServer::own_object() const {
    return BinderyObject{config_.name, ncp::kTypeFileServer, own_};
}

// Ticks become seconds by division: at 20 ticks a second, 10 ticks are half a second. The rate
// must not be zero.
FileServer::Clock::duration FileServer::ticks(uint32_t n) const {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(n / tick_hz_));
}

// Builds the eight-byte header that each NCP answer starts with. The request must be at least
// kRequestHeader long, which ncp() checks first. Sequence and task are echoed so that the client
// can match the reply; the connection number is split, 0x0102 going out as 02 and, after the task,
// 01.
FileServer::Bytes FileServer::reply(std::span<const uint8_t> request, uint16_t connection,
                                    uint8_t code) const {
    Bytes out;
    append16(out, kReply);
    out.push_back(request[ncp::kOffSequence]);
    out.push_back(static_cast<uint8_t>(connection));
    out.push_back(request[ncp::kOffTask]);
    out.push_back(static_cast<uint8_t>(connection >> 8));
    out.push_back(code);
    out.push_back(config_.faults.status);
    return out;
}

// The order of the steps matters: faults that lose the packet come first, then connection set-up,
// then the check of number and sender, then the resend of a saved reply, and only then new work.
// So a lost packet changes nothing but the request count, and a repeated one never runs its
// function twice.
std::optional<FileServer::Answer> FileServer::ncp(std::span<const uint8_t> request,
                                                  const nwclient::NodeAddress& from,
                                                  Clock::time_point now) {
    if (request.size() < ncp::kRequestHeader) return std::nullopt;
    const uint16_t type = nwclient::get_be16(request.data());
    if (type != kCreate && type != kRequest && type != kDestroy) return std::nullopt;
    // Only packets of the three known types count, so stray traffic does not shift which request
    // drop_every hits.
    ++requests_;
    const ServerFaults& faults = config_.faults;
    // With 3, requests 3, 6, 9 and so on vanish. 0 turns the fault off, and the first test also
    // keeps it out of the modulo.
    if (faults.drop_every && requests_ % faults.drop_every == 0) return std::nullopt;
    if (faults.silent) return std::nullopt;

    if (type == kCreate) {
        // A client that asks again, its first answer lost, gets the same
        // connection back, as new.
        auto it = std::find_if(connections_.begin(), connections_.end(),
                               [&](const Connection& c) { return c.client == from; });
        // No slot of this client's: a closed one is reused before the list grows, which keeps
        // numbers low.
        if (it == connections_.end())
            it = std::find_if(connections_.begin(), connections_.end(),
                              [](const Connection& c) { return !c.open; });
        if (it == connections_.end() && connections_.size() < config_.max_connections)
            it = connections_.insert(connections_.end(), Connection{});
        // All taken: the one heard from the longest ago goes, as a
        // server's watchdog would have cleared a client that went away
        // without a word.
        if (it == connections_.end())
            it = std::min_element(connections_.begin(), connections_.end(),
                                  [](const Connection& a, const Connection& b) {
                                      return a.heard < b.heard;
                                  });
        *it = Connection{};
        // The slot has just been blanked, so no login, key or saved reply of its former holder
        // survives. With saved_seq empty, the new client's first request is fresh whatever its
        // sequence.
        it->client = from;
        it->open = true;
        it->heard = now;
        // Slot 0 is connection 1; number 0 is thus free to mean none and is refused below.
        auto number = static_cast<uint16_t>(it - connections_.begin() + 1);
        return Answer{reply(request, number, cc::ok), faults.delay};
    }

    // Low byte 0x34 and high byte 0x01 make 0x0134, connection 308.
    const uint16_t number = static_cast<uint16_t>(request[ncp::kOffConnLow] |
                                                  request[ncp::kOffConnHigh] << 8);
    // The range is tested before the index is used. A number counts only from the node that opened
    // it, so one client cannot act on another's connection by sending its number.
    if (number == 0 || number > connections_.size() || connections_[number - 1].client != from) {
        Bytes out = reply(request, number, cc::failure);
        // Or-ed in, so that the bits set by the status fault stay.
        out[ncp::kOffStatus] |= ncp::kStatusBadConnection;
        return Answer{out, faults.delay};
    }
    // This reference holds to the end of the method, as connections_ grows only in the create
    // branch above.
    Connection& c = connections_[number - 1];
    c.heard = now;
    const uint8_t seq = request[ncp::kOffSequence];
    // An acknowledgement is an ordinary reply header whose two type bytes are both overwritten,
    // giving 0x9999. It leaves at once and is not saved, so it never takes the place of the real
    // reply.
    auto positive_ack = [&] {
        Bytes out = reply(request, number, cc::ok);
        out[0] = out[1] = static_cast<uint8_t>(kBusy >> 8);
        return Answer{out, 0};
    };
    // The same sequence again: the client did not hear the reply. It is
    // sent once more, not worked out anew; while it is still being worked
    // out, the client hears that it is.
    if (c.saved_seq == seq) {
        // With a delay of 40 ticks at 20 a second, a repeat within two seconds of the request is
        // told to wait; a later one gets the saved bytes, with no second delay.
        if (now < c.ready) return positive_ack();
        return Answer{c.saved, 0};
    }
    // This comes after the resend check on purpose: a client whose destroy was answered but who
    // lost that answer must still get it, though the connection is closed by now.
    if (!c.open) {
        Bytes out = reply(request, number, cc::failure);
        out[ncp::kOffStatus] |= ncp::kStatusBadConnection;
        return Answer{out, faults.delay};
    }
    // With busy at 2, the first two arrivals of a sequence are acknowledged and the third is
    // worked out. Nothing has run or been saved until then, so the repeats do not look like
    // resends. Destroy is exempt.
    if (type == kRequest && faults.busy) {
        if (c.busy_seq == seq) {
            ++c.busy_count;
        } else {
            c.busy_seq = seq;
            c.busy_count = 1;
        }
        if (c.busy_count <= faults.busy) return positive_ack();
    }

    Bytes out;
    if (type == kDestroy) {
        out = reply(request, number, cc::ok);
        // The slot stays in the list, since removing it would renumber the connections after it.
        // The client and the saved reply stay too, for a repeated destroy.
        c.open = false;
        c.user = -1;
        c.key.reset();
    } else {
        out = call(c, number, request);
    }
    // Saved for failures as well as successes, so a repeated login that was wrong does not count
    // twice towards the lockout.
    c.saved_seq = seq;
    c.saved = out;
    // The reply is made now but leaves later; until this moment repeats hear that it is being
    // worked on.
    c.ready = now + ticks(faults.delay);
    return Answer{std::move(out), faults.delay};
}

// The reply starts as a bare success header. Each branch appends its data to it or overwrites the
// completion code.
FileServer::Bytes FileServer::call(Connection& c, uint16_t number,
                                   std::span<const uint8_t> request) {
    Bytes out = reply(request, number, cc::ok);
    switch (request[ncp::kOffFunction]) {
    case kNegotiate:
        if (request.size() < ncp::kRequestHeader + 2) {
            out[ncp::kOffCompletion] = cc::failure;
        } else {
            uint16_t proposed = nwclient::get_be16(&request[ncp::kRequestHeader]);
            // The smaller one wins: 1024 is answered with 512, 256 with 256.
            append16(out, std::min(proposed, kBufferSize));
        }
        return out;
    case kLogout:
        // Succeeds whether or not anyone was logged in, and leaves the connection open for another
        // login.
        c.user = -1;
        return out;
    case kBindery:
        return bindery_call(c, request, std::move(out));
    default:
        out[ncp::kOffCompletion] = cc::failure;
        return out;
    }
}

FileServer::Bytes FileServer::bindery_call(Connection& c, std::span<const uint8_t> request,
                                           Bytes out) {
    // Cuts the reply back to its header and sets the code, so no half-built data goes out with a
    // failure.
    auto fail = [&](uint8_t code) {
        out.resize(ncp::kReplyHeader);
        out[ncp::kOffCompletion] = code;
        return out;
    };
    if (request.size() < ncp::kSubRequestHeader) return fail(cc::failure);
    // The length counts the subfunction byte and the data after it: 8 means seven data bytes. 0 is
    // refused because length - 1 would wrap, and a length past the packet's end is refused too.
    // Bytes after the stated length are ignored.
    const size_t length = nwclient::get_be16(&request[ncp::kOffSubLength]);
    if (length < 1 || ncp::kOffSubfunction + length > request.size()) return fail(cc::failure);
    Cursor in(request.subspan(ncp::kSubRequestHeader, length - 1));
    std::span<const uint8_t> raw;
    uint16_t type;

    switch (static_cast<Sub>(request[ncp::kOffSubfunction])) {
    case Sub::get_login_key: {
        auto key = fresh_key();
        // One key per connection: asking again replaces the former one, and an answer made with
        // that no longer fits.
        c.key = key;
        out.insert(out.end(), key.begin(), key.end());
        return out;
    }
    case Sub::get_object_id: {
        if (!in.word(&type) || !in.counted(&raw)) return fail(cc::failure);
        std::string name = bindery_name(raw, ncp::kMaxObjectName);
        if (name.empty()) return fail(cc::invalid_name);
        // This call names one object, so neither its name nor its type may be a pattern.
        if (wild(name) || type == ncp::kTypeWild) return fail(cc::wildcard_not_allowed);
        long i = find(name, type);
        if (i < 0) return fail(cc::no_such_object);
        const Object& o = objects_[static_cast<size_t>(i)];
        append32(out, o.id);
        append16(out, o.type);
        append_name(out, o.name);
        return out;
    }
    case Sub::keyed_login:
    case Sub::login_object: {
        const bool keyed = static_cast<Sub>(request[ncp::kOffSubfunction]) == Sub::keyed_login;
        // A login, right or wrong, first ends the one before, and uses up
        // the key it was made with.
        c.user = -1;
        // Copied out before the reset, so this request can use the key and no later one can.
        std::optional<std::array<uint8_t, 8>> key = c.key;
        c.key.reset();
        std::span<const uint8_t> answer, password;
        // The two forms differ in layout: the keyed login has its answer in front of type and
        // name, the plain one has its password behind them.
        if (keyed && !in.bytes(ncp::kLoginKey, &answer)) return fail(cc::failure);
        if (!in.word(&type) || !in.counted(&raw)) return fail(cc::failure);
        // The length limit here is what keeps the copy into the upper-case buffer below within
        // bounds.
        if (!keyed && (!in.counted(&password) || password.size() > ncp::kMaxPassword))
            return fail(cc::failure);
        if (!keyed && !config_.plain_login) return fail(cc::unencrypted_refused);
        if (keyed && !key) return fail(cc::failure);
        std::string name = bindery_name(raw, ncp::kMaxObjectName);
        long i = name.empty() || wild(name) ? -1 : find(name, type);
        // An unknown name, or an object that is no user, gets the same code as a wrong password
        // and touches no account.
        if (i < 0 || objects_[static_cast<size_t>(i)].user < 0) return fail(cc::failure);
        const long user = objects_[static_cast<size_t>(i)].user;
        const auto& stored = config_.users[static_cast<size_t>(user)].password_hash;
        // A user without a stored hash keeps this false, so no password fits and login() counts
        // the attempt as wrong.
        bool right = false;
        if (stored && keyed) {
            // The client's answer is checked by working out the same answer from the key it was
            // given and the stored hash; the password itself is not sent.
            auto expected = ncp::keyed_answer(*key, *stored);
            right = same<8>(expected, answer.first<8>());
        } else if (stored) {
            // The password as NetWare's clients send it, upper case, up to
            // its first NUL; both copies wiped once hashed.
            std::array<uint8_t, ncp::kMaxPassword> upper{};
            // Ends as the number of bytes hashed: 61 62 00 63 gives "AB" and n = 2.
            size_t n = 0;
            while (n < password.size() && password[n] != 0) {
                uint8_t b = password[n];
                upper[n++] = b >= 'a' && b <= 'z' ? static_cast<uint8_t>(b - 'a' + 'A') : b;
            }
            // The object ID goes into the hash, so a stored hash fits only the ID it was made for.
            // The upper-casing must stay the same as in hash_password_main, or stored hashes stop
            // matching.
            auto hashed = ncp::hash_password(objects_[static_cast<size_t>(i)].id,
                                             std::span<const uint8_t>(upper.data(), n));
            explicit_bzero(upper.data(), upper.size());
            right = same<16>(hashed, *stored);
            explicit_bzero(hashed.data(), hashed.size());
        }
        // Despite its name, fail() serves here for success too: a login reply is a header with a
        // code and no data.
        return fail(login(c, user, right));
    }
    case Sub::access_level: {
        bool in_as = c.user >= 0;
        out.push_back(in_as ? config_.users[static_cast<size_t>(c.user)].level : 0);
        append32(out, in_as ? config_.users[static_cast<size_t>(c.user)].id : ncp::kNoObject);
        return out;
    }
    // One object per request: the client sends back the ID it got last, kNoObject to begin, and
    // the search goes on behind it in list order. If the last ID sits at index 4, it resumes at 5.
    // no_such_object ends the scan.
    case Sub::scan_object: {
        uint32_t last;
        if (!in.dword(&last) || !in.word(&type) || !in.counted(&raw)) return fail(cc::failure);
        std::string pattern = bindery_name(raw, ncp::kMaxObjectName);
        if (pattern.empty()) return fail(cc::invalid_name);
        size_t from = 0;
        if (last != ncp::kNoObject) {
            auto it = std::find_if(objects_.begin(), objects_.end(),
                                   [&](const Object& o) { return o.id == last; });
            if (it == objects_.end()) return fail(cc::no_such_object);
            from = static_cast<size_t>(it - objects_.begin()) + 1;
        }
        for (size_t i = from; i < objects_.size(); ++i) {
            const Object& o = objects_[i];
            // An object the caller may not read is skipped as if it were not there.
            if ((type != ncp::kTypeWild && o.type != type) || !readable(c, o) ||
                !nwclient::bindery::wildcard_match(pattern, o.name))
                continue;
            // Tells the client whether asking for properties is worthwhile: an address or a stored
            // password counts.
            bool properties = o.address ||
                              (o.user >= 0 && config_.users[static_cast<size_t>(o.user)].password_hash);
            append32(out, o.id);
            append16(out, o.type);
            append_name(out, o.name);
            out.push_back(o.flags);
            out.push_back(o.security);
            out.push_back(properties ? 0xFF : 0x00);
            return out;
        }
        return fail(cc::no_such_object);
    }
    case Sub::read_property: {
        uint8_t segment;
        std::span<const uint8_t> raw_property;
        if (!in.word(&type) || !in.counted(&raw) || !in.byte(&segment) ||
            !in.counted(&raw_property))
            return fail(cc::failure);
        std::string name = bindery_name(raw, ncp::kMaxObjectName);
        std::string property = bindery_name(raw_property, ncp::kMaxPropertyName);
        if (name.empty() || property.empty()) return fail(cc::invalid_name);
        if (wild(name) || wild(property)) return fail(cc::wildcard_not_allowed);
        long i = find(name, type);
        // A hidden object and a missing one get the same code, so the reply does not betray that
        // it exists.
        if (i < 0 || !readable(c, objects_[static_cast<size_t>(i)])) return fail(cc::no_such_object);
        const Object& o = objects_[static_cast<size_t>(i)];
        if (property == "NET_ADDRESS" && o.address) {
            // The address fits in one segment, so segment 1 is the only one there is.
            if (segment != 1) return fail(cc::no_such_segment);
            size_t at = out.size();
            // A segment has a fixed size; the bytes behind the address stay zero.
            out.resize(at + ncp::kSegment, 0);
            std::memcpy(&out[at], o.address->data(), o.address->size());
            out.push_back(0x00);      // no more segments
            out.push_back(o.flags);   // an item, static or dynamic as its object
            return out;
        }
        // A password is kept for the server alone.
        if (property == "PASSWORD" && o.user >= 0 &&
            config_.users[static_cast<size_t>(o.user)].password_hash)
            return fail(cc::no_property_read);
        return fail(cc::no_such_property);
    }
    default:
        return fail(cc::failure);
    }
}

// The order decides which code a client sees: lock, then password, then disabled, then grace. Only
// a right password on an unlocked account learns that the account is disabled or its password
// expired.
uint8_t FileServer::login(Connection& c, long user, bool right) {
    Account& a = accounts_[static_cast<size_t>(user)];
    const UserConfig& u = config_.users[static_cast<size_t>(user)];
    if (a.locked) return cc::intruder_lockout;
    if (!right) {
        // Intruder detection: so many wrong passwords in a row lock the
        // account for the rest of the run, right password or not.
        if (config_.lockout && ++a.bad_passwords >= config_.lockout) a.locked = true;
        // The attempt that sets the lock still gets this code. With lockout at 3, the third wrong
        // password hears failure and the fourth attempt, even a right one, hears intruder_lockout.
        return cc::failure;
    }
    a.bad_passwords = 0;
    // Tested before the grace count, so a refused login uses none up.
    if (u.disabled) return cc::account_disabled;
    uint8_t code = cc::ok;
    // With 2 grace logins, two succeed with the grace code and the third is refused as expired.
    // Without a value there is no limit.
    if (a.grace) {
        if (*a.grace == 0) return cc::password_expired;
        --*a.grace;
        code = cc::grace_login;
    }
    // Set only once every refusal is past; on the earlier returns the connection stays logged out,
    // as bindery_call left it.
    c.user = user;
    return code;
}

// Names are compared exactly, so callers pass them upper-cased. With the wild type the first match
// in scan order wins; -1 means none.
long FileServer::find(std::string_view name, uint16_t type) const {
    for (size_t i = 0; i < objects_.size(); ++i)
        if (objects_[i].name == name && (type == ncp::kTypeWild || objects_[i].type == type))
            return static_cast<long>(i);
    return -1;
}

// The read nibble of the object's security against the caller's access
// level: 0 anyone, 1 anyone logged in, 2 the object itself, 3 the
// supervisor, 4 the server alone.
bool FileServer::readable(const Connection& c, const Object& o) const {
    // 0x31 needs 1 to read, 0x40 needs 0. In the caller's level, likewise, only the low nibble
    // counts: 0x33 gives 3.
    const uint8_t need = o.security & 0x0F;
    const uint8_t have =
        c.user >= 0 ? config_.users[static_cast<size_t>(c.user)].level & 0x0F : 0;
    if (need >= 4) return false;
    // This level is not a plain threshold: level 2 alone is not enough, the caller must be that
    // very user or have level 3.
    if (need == 2) return have >= 3 || (o.user >= 0 && o.user == c.user);
    return have >= need;
}

// The one record layout shared by query answers and broadcasts: type, padded name, address, hops.
FileServer::Bytes FileServer::entry(uint16_t hops) const {
    Bytes out;
    append16(out, ncp::kTypeFileServer);
    append_name(out, config_.name);
    out.insert(out.end(), own_.begin(), own_.end());
    append16(out, hops);
    return out;
}

std::optional<FileServer::Bytes> FileServer::sap(std::span<const uint8_t> query) const {
    if (query.size() < ncp::sap::kQuerySize) return std::nullopt;
    const uint16_t op = nwclient::get_be16(query.data());
    const uint16_t type = nwclient::get_be16(query.data() + 2);
    if (type != ncp::kTypeFileServer && type != ncp::kTypeWild) return std::nullopt;
    uint16_t answer;
    // The response type follows the query type, but the record behind it is the same.
    if (op == ncp::sap::general_query) answer = ncp::sap::general_response;
    else if (op == ncp::sap::nearest_query) answer = ncp::sap::nearest_response;
    else return std::nullopt;
    Bytes out;
    append16(out, answer);
    Bytes e = entry(kOwnHops);
    out.insert(out.end(), e.begin(), e.end());
    return out;
}

FileServer::Bytes FileServer::advertisement(bool down) const {
    Bytes out;
    append16(out, ncp::sap::general_response);
    Bytes e = entry(down ? ncp::sap::kUnreachable : kOwnHops);
    out.insert(out.end(), e.begin(), e.end());
    return out;
}

std::string FileServer::log_text(std::span<const uint8_t> request) {
    // Where the secret begins: the keyed login's answer, and the clear
    // password's length byte on, after the object type and name.
    size_t hide_from = request.size(), hide_to = request.size();
    // The size test covers the function byte as well, which lies before the subfunction. Anything
    // shorter or of another kind keeps the empty range and is shown whole.
    if (request.size() > ncp::kOffSubfunction && nwclient::get_be16(request.data()) == kRequest &&
        request[ncp::kOffFunction] == kBindery) {
        auto sub = static_cast<Sub>(request[ncp::kOffSubfunction]);
        const size_t data = ncp::kSubRequestHeader;
        if (sub == Sub::keyed_login) {
            // The answer stands first in the data, so type and name after it stay readable.
            hide_from = data;
            hide_to = std::min(request.size(), data + ncp::kLoginKey);
        } else if (sub == Sub::login_object) {
            // data + 2 holds the name's length. With a 3-byte name hiding starts at data + 6,
            // after two type bytes, the length byte and the name, and runs to the end. If the
            // length byte itself is missing, hiding starts at data.
            hide_from = data + 2 < request.size()
                            ? std::min(request.size(), data + 3 + request[data + 2])
                            : data;
        }
    }
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < request.size(); ++i) {
        if (i) s += ' ';
        if (i >= hide_from && i < hide_to) {
            s += "--";
        } else {
            // High nibble first: 0xA5 prints as A5.
            s += digits[request[i] >> 4];
            s += digits[request[i] & 15];
        }
    }
    return s;
}

}  // namespace sim
