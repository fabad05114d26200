// What every program does first in main, before it reads an option, a
// file or a name: the check that its output got out, and the privilege it
// was started with given up.
#pragma once

namespace nwclient {

// Who opens the packet sockets on Ethernet: the driver (every program), or
// the program itself: the emulator, whose boxes have a socket each and
// open one anew when a box comes back from a reset in another frame type,
// and which is run as root on a network for that.
enum class PacketSockets { driver, own };

// Sets up standard output so that a write or flush that fails (a full
// disk, a closed pipe) is said on standard error as "program: write error:
// reason" when the program ends, and the status is then 1, however it
// ends. Then gives up every capability: over UDP the program needs none;
// on Ethernet (IPX_INTERFACE set) the driver's packet socket is opened
// first, which is what the capability is for, and whatever that open finds
// is said when the program asks for its driver (IPXInitialize). A program
// that opens its own packet sockets keeps its capabilities on Ethernet.
//
// False when the capabilities could not be given up; the reason has been
// said on standard error, and the program must say it has no IPX driver
// and end with status 1, touching nothing else: the five programs through
// program_start (ipx/access.h), the Linux tools through cli::start.
bool start_platform(PacketSockets sockets = PacketSockets::driver);

// The status a program ends with when its output did not get out, in place
// of 1: zezur-config's 2, which its 1 (a box failed, or differs) must not
// be taken for. A program sets it once its command line is read.
void set_write_error_status(int status);

}  // namespace nwclient
