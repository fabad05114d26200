// The bindery calls of the NetWare shell, each answered by the run's one
// backend: the bindery file or the file server. ReloadBindery is with the
// choosing, in bindery_shell.cpp.
#include "nwclient/nwbindery.h"

#include "shell_backend.h"

using nwclient::shell::Backend;
using nwclient::shell::current;

int GetBinderyAccessLevel(uint8_t* accessLevel, uint32_t* objectID) {
    Backend* b = current();
    return b ? b->access_level(accessLevel, objectID) : NW_NO_SHELL;
}

int ReadPropertyValue(const char* objectName, uint16_t objectType,
                      const char* propertyName, uint8_t segmentNumber,
                      uint8_t* propertyValue, uint8_t* moreSegments,
                      uint8_t* propertyFlags) {
    Backend* b = current();
    return b ? b->read_property(objectName, objectType, propertyName, segmentNumber,
                                propertyValue, moreSegments, propertyFlags)
             : NW_NO_SHELL;
}

int ScanBinderyObject(const char* searchName, uint16_t objectType,
                      uint32_t* objectID, char* objectName,
                      uint16_t* objectType_out, uint8_t* objectHasProperties,
                      uint8_t* objectFlag, uint8_t* objectSecurity) {
    Backend* b = current();
    return b ? b->scan(searchName, objectType, objectID, objectName, objectType_out,
                       objectHasProperties, objectFlag, objectSecurity)
             : NW_NO_SHELL;
}
