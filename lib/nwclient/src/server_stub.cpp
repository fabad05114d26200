// Until the shell speaks NCP there is no file server to attach to: the
// settings never ask for one.
#include "shell_backend.h"

namespace nwclient::shell {

bool server_wanted() { return false; }

std::unique_ptr<Backend> attach_server() { return nullptr; }

}  // namespace nwclient::shell
