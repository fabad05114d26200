// The bindery calls of the NetWare shell, over the bindery file.
//
// The file is NW_BINDERY, else $HOME/.nwbindery if it exists, else there is
// no shell and every call fails. It is read once, on the first call; a file
// that cannot be read or holds a malformed line is reported once on standard
// error (path, line number, what is wrong) and then counts as no shell.
// Object IDs follow the file: its n-th object has ID n.
#pragma once

#include <cstdint>

// Object type of a ZE-ZUR box in the bindery.
inline constexpr uint16_t OT_ZEZUR_BOX = 0x8003;

// Results: 0 on success. Non-zero results, as a NetWare shell reports them.
inline constexpr int NW_NO_SHELL = 0x88FF;           // no shell / unusable bindery
inline constexpr int NW_NOT_LOGGED_IN = 0x89FE;
inline constexpr int NW_NO_SUCH_OBJECT = 0x89FC;
inline constexpr int NW_NO_SUCH_PROPERTY = 0x89FB;
inline constexpr int NW_NO_SUCH_SEGMENT = 0x89EC;

// The access level of the logged-in user (0x11 user, 0x33 supervisor) and
// its object ID. Fails when there is no shell or no "login" line.
int GetBinderyAccessLevel(uint8_t* accessLevel, uint32_t* objectID);

// Segment 1 of NET_ADDRESS: 128 bytes, the 12 address bytes first, zeros
// after, *moreSegments 0 and *propertyFlags 0. objectName is compared exactly
// with the names as stored. Fails for an unknown object or property, an
// object without an address, or a segment other than 1.
int ReadPropertyValue(const char* objectName, uint16_t objectType,
                      const char* propertyName, uint8_t segmentNumber,
                      uint8_t* propertyValue, uint8_t* moreSegments,
                      uint8_t* propertyFlags);

// Next object after *objectID (-1 starts) whose type is objectType (0xFFFF:
// any) and whose name matches searchName ('*' any run, '?' one character).
// 0 with the name (48 bytes, zero-terminated), *objectID advanced and the
// other fields set; non-zero when no object is left.
int ScanBinderyObject(const char* searchName, uint16_t objectType,
                      uint32_t* objectID, char* objectName,
                      uint16_t* objectType_out, uint8_t* objectHasProperties,
                      uint8_t* objectFlag, uint8_t* objectSecurity);

// Not a call of the NetWare shell: forgets the bindery read so far and reads
// the file again, for a program that runs for days while the file changes.
// 0 when it could be read; NW_NO_SHELL otherwise.
int ReloadBindery();
