// Each program's request and reply buffers and the scratch sender address.
#include "ipx/ipx.h"

uint8_t sbuffer[IPX_BUFSIZE];
uint8_t rbuffer[IPX_BUFSIZE];
IPXAddress tmpaddress;
