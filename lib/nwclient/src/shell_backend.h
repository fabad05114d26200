// The NetWare shell behind the bindery calls: a bindery file, or a file
// server reached over NCP. A program has one for its run, chosen on the
// first bindery call:
//
//   NW_BINDERY set                 that file
//   NW_BINDERY and NW_SERVER set   a setting that does not parse: reported
//                                  once, naming both, and no shell
//   server_wanted()                attach_server(), no shell when it fails
//   $HOME/.nwbindery exists        that file
//   otherwise                      no shell: every call fails
//
// The calls of nwclient/nwbindery.h pass their arguments through as the
// program gave them; each backend checks what it reads, and answers as the
// shell would: 0 or the NetWare completion code as those calls return it
// (NW_NO_SHELL, NW_NOT_LOGGED_IN, ...).
#pragma once

#include <cstdint>
#include <memory>

namespace nwclient::shell {

class Backend {   // one per run, chosen once
public:
    virtual ~Backend() = default;

    // GetBinderyAccessLevel: the logged-in user's level and object ID.
    // Either pointer may be null.
    virtual int access_level(uint8_t* level, uint32_t* object_id) = 0;

    // ScanBinderyObject: the next object after *object_id (0xFFFFFFFF
    // starts) of this type (0xFFFF: any) whose name matches pattern. On 0,
    // name holds the object's name, zero-filled to 48 bytes, and
    // *object_id identifies it. Every pointer but object_id may be null.
    virtual int scan(const char* pattern, uint16_t type, uint32_t* object_id, char name[48],
                     uint16_t* type_out, uint8_t* has_properties, uint8_t* flag,
                     uint8_t* security) = 0;

    // ReadPropertyValue: segment of the property of the object of this
    // name and type, 128 bytes. Every pointer but object and property may
    // be null.
    virtual int read_property(const char* object, uint16_t type, const char* property,
                              uint8_t segment, uint8_t value[128], uint8_t* more,
                              uint8_t* flags) = 0;

    // ReloadBindery: the bindery read anew. 0, or NW_NO_SHELL when it can
    // no longer be read (the reason reported); the calls then fail until a
    // reload succeeds.
    virtual int reload() = 0;
};

// Defined by the file-server shell: whether the settings ask for a file
// server (NW_SERVER set, or the credentials file has a line), and the
// backend attached to it, or null with the reason reported.
bool server_wanted();
std::unique_ptr<Backend> attach_server();

// The backend of this run, chosen on the first call; null for no shell.
Backend* current();

}  // namespace nwclient::shell
