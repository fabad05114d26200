// The bindery calls of the NetWare shell, answered from the bindery file.
//
// Object IDs follow the file: the n-th object (from 1) has ID n, so that a
// scan, which goes on after the ID it was given, delivers the objects in the
// order of the file and -1 starts before the first. The first call loads
// the file; after that nothing here allocates: a call is a hash lookup or a
// step along the objects of one type.
#include "nwclient/nwbindery.h"

#include <cstring>
#include <string_view>

#include "bindery_file.h"

using nwclient::bindery::Bindery;
using nwclient::bindery::kAnyType;
using nwclient::bindery::kNameMax;
using nwclient::bindery::Object;
using nwclient::bindery::shell;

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

// '*' matches any run of characters, '?' exactly one; everything else
// matches itself. On a mismatch the last '*' takes one more character.
bool match(std::string_view pattern, std::string_view name) {
    std::size_t p = 0, n = 0;
    std::size_t star = std::string_view::npos, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

uint32_t id_of(std::size_t index) { return static_cast<uint32_t>(index + 1); }

}  // namespace

int GetBinderyAccessLevel(uint8_t* accessLevel, uint32_t* objectID) {
    const Bindery* b = shell();
    if (!b) return NW_NO_SHELL;
    if (!b->login()) return NW_NOT_LOGGED_IN;
    if (accessLevel) *accessLevel = b->login()->level;
    if (objectID) {
        // The user's own object, when the file lists it; 0 otherwise.
        auto user = b->find(b->login()->name, kUserType);
        *objectID = user ? id_of(*user) : 0;
    }
    return 0;
}

int ReadPropertyValue(const char* objectName, uint16_t objectType,
                      const char* propertyName, uint8_t segmentNumber,
                      uint8_t* propertyValue, uint8_t* moreSegments,
                      uint8_t* propertyFlags) {
    const Bindery* b = shell();
    if (!b) return NW_NO_SHELL;
    std::string_view name;
    if (!bounded(objectName, &name)) return NW_NO_SUCH_OBJECT;
    auto index = b->find(name, objectType);
    if (!index) return NW_NO_SUCH_OBJECT;
    const Object& o = b->at(*index);

    static constexpr char kNetAddress[] = "NET_ADDRESS";
    if (!propertyName || std::strncmp(propertyName, kNetAddress, sizeof kNetAddress) != 0 ||
        !o.has_address)
        return NW_NO_SUCH_PROPERTY;
    if (segmentNumber != 1) return NW_NO_SUCH_SEGMENT;

    if (propertyValue) {
        std::memcpy(propertyValue, o.address.data(), o.address.size());
        std::memset(propertyValue + o.address.size(), 0, kValueSize - o.address.size());
    }
    if (moreSegments) *moreSegments = 0;
    if (propertyFlags) *propertyFlags = 0;
    return 0;
}

int ScanBinderyObject(const char* searchName, uint16_t objectType,
                      uint32_t* objectID, char* objectName,
                      uint16_t* objectType_out, uint8_t* objectHasProperties,
                      uint8_t* objectFlag, uint8_t* objectSecurity) {
    const Bindery* b = shell();
    if (!b) return NW_NO_SHELL;
    std::string_view pattern;
    if (!bounded(searchName, &pattern) || !objectID) return NW_NO_SUCH_OBJECT;

    // ID n is the n-th object, so the scan goes on at index n.
    std::size_t from = *objectID == kScanStart ? 0 : *objectID;
    std::size_t found = b->size();
    if (pattern.find_first_of("*?") == std::string_view::npos && objectType != kAnyType) {
        auto index = b->find(pattern, objectType);
        if (index && *index >= from) found = *index;
    } else {
        for (std::size_t i = b->next_of_type(from, objectType); i < b->size();
             i = b->next_of_type(i + 1, objectType)) {
            if (match(pattern, b->at(i).view())) {
                found = i;
                break;
            }
        }
    }
    if (found == b->size()) return NW_NO_SUCH_OBJECT;

    const Object& o = b->at(found);
    *objectID = id_of(found);
    if (objectName) std::memcpy(objectName, o.name.data(), o.name.size());
    if (objectType_out) *objectType_out = o.type;
    if (objectHasProperties) *objectHasProperties = o.has_address ? 0xFF : 0;
    if (objectFlag) *objectFlag = 0;   // static: the file is the bindery
    if (objectSecurity) *objectSecurity = kSecurity;
    return 0;
}
