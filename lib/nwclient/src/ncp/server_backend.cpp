// The shell on a file server: the bindery calls answered by the server
// over NCP, on one connection a run.
//
// Attaching is Create Service Connection and Negotiate Buffer Size; the
// login that follows is Get Login Key, Get Bindery Object ID and Keyed
// Object Login, so that only the keyed answer leaves the process. A login
// that fails leaves the connection attached and not logged in: the server
// then answers the access level for an anonymous station, and the
// program's own refusal follows the server's reason. At the end of the run
// (exit, or the backend's end, whichever comes first) the shell logs out
// and destroys the connection.
//
// A server that stops answering, or whose connection status ends the
// connection, is said once; every later call fails at once, so that a
// server gone silent holds a program for one request's limit and no more.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "ncp/credentials.h"
#include "ncp/locate.h"
#include "ncp/reply.h"
#include "ncp/request.h"
#include "ncp/transport.h"
#include "nwclient/diag.h"
#include "nwclient/ncp_password.h"
#include "nwclient/nwbindery.h"
#include "nwclient/text.h"
#include "shell_backend.h"

namespace nwclient::ncp {
namespace {

// A scan that goes on past this many objects is a server keeping the scan
// alive, not a bindery.
constexpr size_t kMaxScanObjects = 65536;
// Objects one scan call passes over (another type, a control character in
// the name) before it ends the scan: a server that hands out nothing else
// would otherwise hold the call for a request's limit each.
constexpr int kMaxPassedOver = 64;
// Proposed to Negotiate Buffer Size: what a server assumes before it is
// asked; the shell's largest reply is far smaller.
constexpr uint16_t kBufferSize = 512;

int shell_code(uint8_t cc) { return 0x8900 | cc; }

std::string shown(std::string_view text) { return escaped_text(text); }

// The login's completion codes in words.
const char* login_words(uint8_t cc) {
    switch (cc) {
    case cc::failure:
    case cc::no_such_object: return "wrong password or no such user";
    case cc::intruder_lockout: return "intruder lockout: the account is locked";
    case cc::account_disabled: return "the account is disabled";
    case cc::password_expired: return "the password has expired and no grace login is left";
    case cc::grace_login: return "the password has expired; a grace login was used";
    case cc::unencrypted_refused: return "the server refuses unencrypted logins";
    case cc::bad_account: return "the account is not valid";
    case cc::no_account_balance: return "the account has no balance";
    case cc::credit_limit: return "the account's credit limit is exceeded";
    case cc::too_many_connections: return "the account has as many connections as it may";
    case cc::bad_login_time: return "the account may not log in at this time";
    case cc::station_restricted: return "the account may not log in from this station";
    case cc::bindery_locked: return "the bindery is locked";
    case cc::out_of_memory: return "the server is out of memory";
    default: return nullptr;
    }
}

std::string cc_text(uint8_t cc) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string s = "completion code 0x";
    s += kDigits[cc >> 4];
    s += kDigits[cc & 15];
    return s;
}

class Session;
Session* g_live = nullptr;
void goodbye_at_exit();

// One connection to one server.
class Session {
public:
    explicit Session(std::string server) : server_(std::move(server)) {}
    ~Session() { detach(); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Opens the socket, finds the server and creates the connection.
    // False with the reason said.
    bool attach(const ServerName& name) {
        if (!link_.open()) return fail("the IPX driver has no socket left for the shell");
        std::array<uint8_t, 12> address{};
        if (name.address) address = *name.address;
        else if (Status s = find_by_sap(name.text, &address); !s.ok()) return fail(s.message());
        where_ = format_ipx_address(address);
        if (!link_.route(address)) return fail("no route to it at " + where_);
        RequestBuffer out{};
        if (call(out, encode_bare(out), PacketType::create_connection, "Create Service Connection") < 0)
            return false;
        if (last_cc_ != cc::ok) return fail("Create Service Connection refused: " + cc_text(last_cc_));
        attached_ = true;
        if (!g_live) {
            static bool registered = false;
            if (!registered) registered = std::atexit(goodbye_at_exit) == 0;
        }
        g_live = this;
        // The buffer size only bounds reads and writes of files, which the
        // shell makes none of: its answer is not needed.
        if (call(out, encode_negotiate_buffer(out, kBufferSize), PacketType::request, "Negotiate Buffer Size") < 0)
            return false;
        return true;
    }

    // Logs in as the credentials say; the password is wiped whatever
    // happens. A refusal is said and leaves the connection attached.
    void login(Credentials& c) {
        Secret& password = c.password;
        password.upper_case();
        std::string user = c.user;
        for (char& ch : user)
            if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 0x20);
        const std::string who = "login as " + shown(user);

        RequestBuffer out{};
        std::optional<std::array<uint8_t, kLoginKey>> key;
        if (call(out, encode_get_login_key(out), PacketType::request, "Get Login Key") < 0) return password.wipe();
        if (last_cc_ == cc::ok) key = read_login_key(link_.reply());
        if (!key) {
            const char* plain = std::getenv("NW_PLAIN_LOGIN");
            if (!plain || std::strcmp(plain, "yes") != 0) {
                say(who + " refused: the server gives no login key, and a password is not sent in "
                          "clear text unless NW_PLAIN_LOGIN=yes");
                return password.wipe();
            }
            const size_t n = encode_login_object(out, kTypeUser, user, password.bytes());
            password.wipe();
            const int r = call(out, n, PacketType::request, "Login Object");
            explicit_bzero(out.data(), out.size());
            if (r >= 0) login_answer(who);
            return;
        }

        if (call(out, encode_get_object_id(out, kTypeUser, user), PacketType::request, "Get Bindery Object ID") < 0)
            return password.wipe();
        std::optional<ObjectIdReply> object;
        if (last_cc_ == cc::ok) object = read_object_id(link_.reply());
        if (!object) {
            password.wipe();
            // Whether the user exists is not told apart from a bad password.
            say(who + " refused: " + login_words(cc::failure));
            return;
        }
        auto hashed = hash_password(object->id, password.bytes());
        password.wipe();
        auto answer = keyed_answer(*key, hashed);
        explicit_bzero(hashed.data(), hashed.size());
        const size_t n = encode_keyed_login(out, answer, kTypeUser, user);
        explicit_bzero(answer.data(), answer.size());
        if (call(out, n, PacketType::request, "Keyed Object Login") >= 0) login_answer(who);
    }

    // A request and its reply: 0 with last_cc_ set, or -1 when the
    // connection is gone (said once).
    int call(RequestBuffer& out, size_t n, PacketType type, const char* what) {
        if (gone_) return -1;
        if (n == 0) {
            last_cc_ = cc::invalid_name;
            return 0;
        }
        switch (link_.call(out, n, type)) {
        case Outcome::answered:
            last_cc_ = link_.reply()[kOffCompletion];
            return 0;
        case Outcome::no_answer:
            fail(std::string("no answer to ") + what + " at " + where_);
            break;
        case Outcome::ended:
            fail(link_.ended_because());
            break;
        case Outcome::unsendable:
            fail(std::string("could not send ") + what + " to " + where_);
            break;
        }
        return -1;
    }

    uint8_t last_cc() const { return last_cc_; }
    std::span<const uint8_t> reply() const { return link_.reply(); }
    bool gone() const { return gone_; }

    // A reply the server should not have sent: said once a run, the
    // call failing.
    void malformed(const char* what) {
        if (malformed_said_) return;
        malformed_said_ = true;
        say(what);
    }

    // Logs out and destroys the connection, saying nothing: the program
    // has said all it had to, and a server that does not answer now
    // changes none of it.
    void detach() {
        if (g_live == this) g_live = nullptr;
        if (attached_ && !gone_) {
            quiet_ = true;
            RequestBuffer out{};
            if (call(out, encode_logout(out), PacketType::request, "Logout") == 0)
                call(out, encode_bare(out), PacketType::destroy_connection, "Destroy Service Connection");
        }
        attached_ = false;
        gone_ = true;
        link_.close();
    }


private:
    void login_answer(const std::string& who) {
        const uint8_t cc = last_cc_;
        if (cc == cc::ok) return;
        const char* words = login_words(cc);
        const std::string why = words ? std::string(words) : cc_text(cc);
        say(cc == cc::grace_login ? who + ": " + why : who + " refused: " + why);
    }

    bool fail(const std::string& why) {
        if (!gone_ && !quiet_) say(why);
        gone_ = true;
        return false;
    }

    void say(const std::string& what) { report("file server " + shown(server_) + ": " + what); }

    std::string server_;
    std::string where_;
    Transport link_;
    uint8_t last_cc_ = 0;
    bool attached_ = false;
    bool gone_ = false;
    bool malformed_said_ = false;
    bool quiet_ = false;
};

void goodbye_at_exit() {
    if (g_live) g_live->detach();
}

// What the settings ask for, read once: the server and the credentials
// for it.
struct Wanted {
    bool asked = false;             // a server is wanted at all
    std::string refusal;            // why none can be attached, to say
    std::optional<ServerName> server;
    Credentials credentials;
    bool have_credentials = false;
    bool password_missing = false;   // asked for, and none came
    bool file_absent = false;
    std::string path;
};

// Read on the first look, and again after forget_wanted().
std::optional<Wanted> g_wanted;

void forget_wanted() {
    if (g_wanted) g_wanted->credentials.password.wipe();
    g_wanted.reset();
}

Wanted& wanted() {
    if (g_wanted) return *g_wanted;
    Wanted& w = g_wanted.emplace();
    const char* setting = std::getenv("NW_SERVER");
    const std::string_view named = setting ? setting : "";
    w.path = credentials_path();
    if (!named.empty()) {
        w.asked = true;
        w.server = parse_server(named);
        if (!w.server) {
            w.refusal = "NW_SERVER=\"" + shown(named) +
                        "\" does not parse: a file server's name, or NETWORK:NODE in 8 and 12 hex digits";
            return w;
        }
    }
    if (w.path.empty()) return w;
    Found found = Found::no_line;
    if (Status s = read_credentials(w.path, named, &w.credentials, &found); !s.ok()) {
        w.asked = true;
        w.refusal = s.message();
        w.credentials.password.wipe();
        return w;
    }
    w.file_absent = found == Found::no_file;
    if (found != Found::line) return w;
    w.asked = true;
    w.have_credentials = true;
    if (!w.server) {
        w.server = parse_server(w.credentials.server);
        if (!w.server)
            w.refusal = w.path + ": \"" + shown(w.credentials.server) + "\" is not a file server's name or address";
    }
    return w;
}

class ServerBackend final : public shell::Backend {
public:
    explicit ServerBackend(std::unique_ptr<Session> s) : session_(std::move(s)) {}

    int access_level(uint8_t* level, uint32_t* object_id) override {
        RequestBuffer out{};
        if (session_->call(out, encode_access_level(out), PacketType::request, "Get Bindery Access Level") < 0)
            return NW_NO_SHELL;
        if (session_->last_cc() != cc::ok) return shell_code(session_->last_cc());
        auto r = read_access(session_->reply());
        if (!r) {
            session_->malformed("Get Bindery Access Level: a malformed reply");
            return NW_NO_SHELL;
        }
        if (level) *level = r->level;
        if (object_id) *object_id = r->id;
        return 0;
    }

    int scan(const char* pattern, uint16_t type, uint32_t* object_id, char name[48], uint16_t* type_out,
             uint8_t* has_properties, uint8_t* flag, uint8_t* security) override {
        if (!pattern || !object_id) return NW_NO_SUCH_OBJECT;
        const size_t n = strnlen(pattern, kMaxObjectName + 1);
        if (n > kMaxObjectName) return NW_NO_SUCH_OBJECT;
        if (*object_id == kNoObject) {
            seen_.clear();
            steps_ = 0;
        }
        uint32_t last = *object_id;
        for (int passed = 0;; ++passed) {
            if (passed > kMaxPassedOver) {
                session_->malformed("Scan Bindery Object: object after object out of place; the scan ends");
                return NW_NO_SUCH_OBJECT;
            }
            // Every step counts, the objects passed over too: a server
            // that hands out objects for ever is cut off here.
            if (++steps_ > kMaxScanObjects) {
                session_->malformed("Scan Bindery Object: more objects than a bindery holds");
                return NW_NO_SUCH_OBJECT;
            }
            RequestBuffer out{};
            if (session_->call(out, encode_scan_object(out, last, type, {pattern, n}), PacketType::request,
                               "Scan Bindery Object") < 0)
                return NW_NO_SHELL;
            if (session_->last_cc() != cc::ok) return shell_code(session_->last_cc());
            auto r = read_scan(session_->reply());
            if (!r) {
                session_->malformed("Scan Bindery Object: a malformed reply");
                return NW_NO_SUCH_OBJECT;
            }
            // An object handed back again would start the scan over, and
            // the program's loop with it.
            if (r->id == kNoObject || !seen_.insert(r->id).second) {
                session_->malformed("Scan Bindery Object: an object delivered twice");
                return NW_NO_SUCH_OBJECT;
            }
            last = r->id;
            // Names and types as the shell promises them, or passed over.
            if ((type != kTypeWild && r->type != type) || !printable(r->name)) {
                session_->malformed("Scan Bindery Object: an object of another type, or a control character in its name");
                continue;
            }
            *object_id = r->id;
            if (name) std::memcpy(name, r->name, kNameField);
            if (type_out) *type_out = r->type;
            if (has_properties) *has_properties = r->has_properties;
            if (flag) *flag = r->flags;
            if (security) *security = r->security;
            return 0;
        }
    }

    int read_property(const char* object, uint16_t type, const char* property, uint8_t segment,
                      uint8_t value[128], uint8_t* more, uint8_t* flags) override {
        if (!object || !property) return NW_NO_SUCH_OBJECT;
        const size_t on = strnlen(object, kMaxObjectName + 1), pn = strnlen(property, kMaxPropertyName + 1);
        if (on > kMaxObjectName) return NW_NO_SUCH_OBJECT;
        if (pn > kMaxPropertyName) return NW_NO_SUCH_PROPERTY;
        RequestBuffer out{};
        if (session_->call(out, encode_read_property(out, type, {object, on}, segment, {property, pn}),
                           PacketType::request, "Read Property Value") < 0)
            return NW_NO_SHELL;
        if (session_->last_cc() != cc::ok) return shell_code(session_->last_cc());
        auto r = ncp::read_property(session_->reply());
        if (!r) {
            session_->malformed("Read Property Value: a malformed reply");
            return NW_NO_SUCH_PROPERTY;
        }
        if (value) std::memcpy(value, r->value.data(), kSegment);
        if (more) *more = r->more;
        if (flags) *flags = r->flags;
        return 0;
    }

    // The server's bindery is read anew at every call; a reload makes sure
    // the connection still stands (a server clears one it has not heard
    // from for a while) and attaches anew when it does not.
    int reload() override;

    static std::unique_ptr<Session> attach_and_login();

private:
    static bool printable(const char* name) {
        for (size_t i = 0; i < kNameField && name[i]; ++i) {
            const auto b = static_cast<unsigned char>(name[i]);
            if (b < 0x20 || b == 0x7F) return false;
        }
        return true;
    }

    std::unique_ptr<Session> session_;
    std::unordered_set<uint32_t> seen_;
    size_t steps_ = 0;
};

std::unique_ptr<Session> ServerBackend::attach_and_login() {
    Wanted& w = wanted();
    // Whatever comes of it, what was read is used once: a later attempt
    // (a reload) reads the settings and the file again.
    struct Forget {
        ~Forget() { forget_wanted(); }
    } forget;
    if (!w.refusal.empty()) {
        report(w.refusal);
        return nullptr;
    }
    if (!w.server) return nullptr;
    // The password is asked for before the connection exists, so that the
    // server does not wait on a user at the keyboard.
    if (w.have_credentials && w.credentials.source == PasswordSource::ask) {
        if (Status s = ask_password(w.credentials, &w.credentials.password); !s.ok()) {
            report("file server " + shown(w.server->text) + ": " + s.message());
            w.have_credentials = false;
            w.password_missing = true;
        }
    }
    if (IPXInitialize() != 0) return nullptr;
    auto s = std::make_unique<Session>(w.server->text);
    if (!s->attach(*w.server)) return nullptr;
    if (w.have_credentials) s->login(w.credentials);
    else if (w.path.empty())
        report("file server " + shown(w.server->text) +
               ": not logged in: no credentials file (neither NW_CLIENT nor HOME is set)");
    else if (w.file_absent)
        report("file server " + shown(w.server->text) + ": not logged in: " + w.path + " does not exist");
    else if (!w.password_missing)
        report("file server " + shown(w.server->text) + ": not logged in: no line for it in " + w.path);
    if (s->gone()) return nullptr;
    return s;
}

int ServerBackend::reload() {
    uint8_t level;
    uint32_t id;
    if (session_ && !session_->gone() && access_level(&level, &id) != NW_NO_SHELL) return 0;
    // Attaching anew needs the password anew: the file is read again.
    if (session_) session_->detach();
    session_.reset();
    session_ = attach_and_login();
    return session_ ? 0 : NW_NO_SHELL;
}

}  // namespace
}  // namespace nwclient::ncp

namespace nwclient::shell {

bool server_wanted() { return ncp::wanted().asked; }

std::unique_ptr<Backend> attach_server() {
    auto session = ncp::ServerBackend::attach_and_login();
    if (!session) return nullptr;
    return std::make_unique<ncp::ServerBackend>(std::move(session));
}

}  // namespace nwclient::shell
