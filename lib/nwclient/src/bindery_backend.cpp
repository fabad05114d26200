// The shell over the bindery file: its three calls answered from the
// records of the file, read once and kept.
//
// Object IDs follow the file: the n-th object (from 1) has ID n, so that a
// scan, which goes on after the ID it was given, delivers the objects in the
// order of the file and -1 starts before the first. The file is read when
// the backend is made and at a reload; after that nothing here allocates:
// a call is a hash lookup or a step along the objects of one type.
#include <cstring>
#include <string>
#include <string_view>

#include "bindery_backend.h"
#include "nwclient/bindery.h"
#include "nwclient/bindery_match.h"
#include "nwclient/diag.h"
#include "nwclient/nwbindery.h"
#include "shell_backend.h"

namespace nwclient::bindery {

namespace {

constexpr uint16_t kUserType = 0x0001;
constexpr uint32_t kScanStart = 0xFFFFFFFF;
constexpr std::size_t kValueSize = 128;

// The NetWare security byte: anyone logged in reads, the supervisor writes.
constexpr uint8_t kSecurity = 0x31;

// A name as the caller passed it, looked at no further than a bindery name
// can reach: anything longer cannot be in the bindery.
bool bounded(const char* text, std::string_view* out) {
    if (!text) return false;
    std::size_t n = strnlen(text, kNameMax + 1);
    if (n > kNameMax) return false;
    *out = std::string_view(text, n);
    return true;
}

uint32_t id_of(std::size_t index) { return static_cast<uint32_t>(index + 1); }

// The records of the file, or null while it cannot be read or is
// malformed (reported once a reading).
std::unique_ptr<Bindery> load(const std::string& path) {
    std::string text;
    std::unique_ptr<Bindery> b;
    if (Status status = read_file(path, &b, &text); !status.ok()) report(status.message());
    return b;
}

class FileBackend final : public shell::Backend {
public:
    explicit FileBackend(std::string path) : path_(std::move(path)), bindery_(load(path_)) {}
    bool loaded() const { return bindery_ != nullptr; }

    int access_level(uint8_t* level, uint32_t* object_id) override;
    int scan(const char* pattern, uint16_t type, uint32_t* object_id, char name[48],
             uint16_t* type_out, uint8_t* has_properties, uint8_t* flag,
             uint8_t* security) override;
    int read_property(const char* object, uint16_t type, const char* property, uint8_t segment,
                      uint8_t value[128], uint8_t* more, uint8_t* flags) override;
    int reload() override {
        bindery_.reset();
        bindery_ = load(path_);
        return bindery_ ? 0 : NW_NO_SHELL;
    }

private:
    std::string path_;
    std::unique_ptr<Bindery> bindery_;
};

}  // namespace

int FileBackend::access_level(uint8_t* level, uint32_t* object_id) {
    const Bindery* b = bindery_.get();
    if (!b) return NW_NO_SHELL;
    if (!b->login()) return NW_NOT_LOGGED_IN;
    if (level) *level = b->login()->level;
    if (object_id) {
        // The user's own object, when the file lists it; 0 otherwise.
        auto user = b->find(b->login()->name, kUserType);
        *object_id = user ? id_of(*user) : 0;
    }
    return 0;
}

int FileBackend::read_property(const char* object, uint16_t type, const char* property,
                               uint8_t segment, uint8_t value[128], uint8_t* more,
                               uint8_t* flags) {
    const Bindery* b = bindery_.get();
    if (!b) return NW_NO_SHELL;
    std::string_view name;
    if (!bounded(object, &name)) return NW_NO_SUCH_OBJECT;
    auto index = b->find(name, type);
    if (!index) return NW_NO_SUCH_OBJECT;
    const Object& o = b->at(*index);

    static constexpr char kNetAddress[] = "NET_ADDRESS";
    if (!property || std::strncmp(property, kNetAddress, sizeof kNetAddress) != 0 ||
        !o.has_address)
        return NW_NO_SUCH_PROPERTY;
    if (segment != 1) return NW_NO_SUCH_SEGMENT;

    if (value) {
        std::memcpy(value, o.address.data(), o.address.size());
        std::memset(value + o.address.size(), 0, kValueSize - o.address.size());
    }
    if (more) *more = 0;
    if (flags) *flags = 0;
    return 0;
}

int FileBackend::scan(const char* search, uint16_t type, uint32_t* object_id, char name[48],
                      uint16_t* type_out, uint8_t* has_properties, uint8_t* flag,
                      uint8_t* security) {
    const Bindery* b = bindery_.get();
    if (!b) return NW_NO_SHELL;
    std::string_view pattern;
    if (!bounded(search, &pattern) || !object_id) return NW_NO_SUCH_OBJECT;

    // ID n is the n-th object, so the scan goes on at index n.
    std::size_t from = *object_id == kScanStart ? 0 : *object_id;
    std::size_t found = b->size();
    if (pattern.find_first_of("*?") == std::string_view::npos && type != kAnyType) {
        auto index = b->find(pattern, type);
        if (index && *index >= from) found = *index;
    } else {
        for (std::size_t i = b->next_of_type(from, type); i < b->size();
             i = b->next_of_type(i + 1, type)) {
            if (wildcard_match(pattern, b->at(i).view())) {
                found = i;
                break;
            }
        }
    }
    if (found == b->size()) return NW_NO_SUCH_OBJECT;

    const Object& o = b->at(found);
    *object_id = id_of(found);
    if (name) std::memcpy(name, o.name.data(), o.name.size());
    if (type_out) *type_out = o.type;
    if (has_properties) *has_properties = o.has_address ? 0xFF : 0;
    if (flag) *flag = 0;   // static: the file is the bindery
    if (security) *security = kSecurity;
    return 0;
}

std::unique_ptr<shell::Backend> file_backend(std::string path) {
    // A file unread at the start is no shell, not a shell that fails every
    // call: ReloadBindery then looks for one again, and says that it found
    // none.
    auto backend = std::make_unique<FileBackend>(std::move(path));
    if (!backend->loaded()) return nullptr;
    return backend;
}

}  // namespace nwclient::bindery
