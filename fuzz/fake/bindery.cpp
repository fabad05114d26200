// The fake shell's bindery: a fixed set of objects, the same for every run.
// PS-LAB1 and PS-LAB2 are boxes with addresses, NOADDR a box without one,
// PS-NOWHERE a box whose node has no route, FS1 a file server.
#include <cstring>
#include <string_view>

#include "fake_internal.h"
#include "nwclient/nwbindery.h"

namespace {

// Answers bindery calls from one constant table that no call changes, so results depend only on
// the arguments and, for the access level, on the login of the current run. A property read wants
// the exact name and type, while a scan takes a pattern and returns one object per call. The
// object ID a scan hands out is the table index plus one, and passing it back continues the scan
// behind that object.
struct Object {
    const char* name;
    uint16_t type;
    bool has_address;
    uint8_t address[12];
};

constexpr Object kObjects[] = {
    {"PS-LAB1", 0x8003, true, {0, 0, 0, 0, 0x7F, 0, 0, 1, 0xA0, 0xF1, 0x81, 0x16}},
    {"FS1", 0x0004, false, {}},
    {"PS-LAB2", 0x8003, true, {0, 0, 0, 0, 0x7F, 0, 0, 1, 0xA0, 0xF2, 0x81, 0x16}},
    {"NOADDR", 0x8003, false, {}},
    {"PS-NOWHERE", 0x8003, true, {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x81, 0x16}},
};
constexpr uint32_t kCount = sizeof kObjects / sizeof kObjects[0];

// A star first tries to stand for nothing, then takes one more character of the name and tries
// again. "PS-LAB?" matches PS-LAB1 and PS-LAB2; "*1" matches PS-LAB1 and FS1. Case counts.
bool match(const char* pattern, const char* name) {
    if (*pattern == '\0') return *name == '\0';
    if (*pattern == '*') return match(pattern + 1, name) || (*name != '\0' && match(pattern, name + 1));
    if (*name == '\0') return false;
    return (*pattern == '?' || *pattern == *name) && match(pattern + 1, name + 1);
}

// Reads at most 48 bytes: 47 characters and their zero pass, while null or 48 bytes without a zero
// fail.
bool bounded(const char* text) { return text != nullptr && strnlen(text, 48) < 48; }

}  // namespace

int GetBinderyAccessLevel(uint8_t* accessLevel, uint32_t* objectID) {
    switch (fake::current_run().login) {
    case fake::Login::supervisor: *accessLevel = 0x33; break;
    case fake::Login::user: *accessLevel = 0x11; break;
    case fake::Login::other: *accessLevel = 0x22; break;
    case fake::Login::none: return NW_NOT_LOGGED_IN;
    }
    *objectID = 0x100;
    return 0;
}

int ReadPropertyValue(const char* objectName, uint16_t objectType, const char* propertyName,
                      uint8_t segmentNumber, uint8_t* propertyValue, uint8_t* moreSegments,
                      uint8_t* propertyFlags) {
    if (!bounded(objectName) || !bounded(propertyName)) return NW_NO_SUCH_OBJECT;
    for (const Object& o : kObjects) {
        if (o.type != objectType || std::strcmp(o.name, objectName) != 0) continue;
        // An object without an address answers just as for an unknown property.
        if (std::strcmp(propertyName, "NET_ADDRESS") != 0 || !o.has_address)
            return NW_NO_SUCH_PROPERTY;
        if (segmentNumber != 1) return NW_NO_SUCH_SEGMENT;
        // The caller's buffer must hold 128 bytes, though only the first 12 carry the address.
        std::memset(propertyValue, 0, 128);
        std::memcpy(propertyValue, o.address, 12);
        *moreSegments = 0;
        *propertyFlags = 0;
        return 0;
    }
    return NW_NO_SUCH_OBJECT;
}

int ScanBinderyObject(const char* searchName, uint16_t objectType, uint32_t* objectID,
                      char* objectName, uint16_t* objectType_out, uint8_t* objectHasProperties,
                      uint8_t* objectFlag, uint8_t* objectSecurity) {
    if (!bounded(searchName)) return NW_NO_SUCH_OBJECT;
    // 0xFFFFFFFF starts a scan. With type 0x8003, PS-LAB1 at index 0 returns ID 1; the next call
    // starts at index 1, passes FS1 and returns PS-LAB2 with ID 3. An ID of 5 or more finds
    // nothing.
    uint32_t from = *objectID == 0xFFFFFFFF ? 0 : *objectID;
    for (uint32_t i = from; i < kCount; ++i) {
        const Object& o = kObjects[i];
        if (objectType != 0xFFFF && o.type != objectType) continue;
        if (!match(searchName, o.name)) continue;
        std::memset(objectName, 0, 48);
        std::strcpy(objectName, o.name);
        *objectID = i + 1;
        *objectType_out = o.type;
        *objectHasProperties = o.has_address ? 0xFF : 0;
        *objectFlag = 0;
        *objectSecurity = 0x31;
        return 0;
    }
    return NW_NO_SUCH_OBJECT;
}
