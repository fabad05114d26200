// The five programs' end after an exception that nothing caught. They link
// the C++ runtime statically, and its own handler names the exception's
// type through a demangler that would be a quarter of each program's file,
// all of it mapped in with the pages around it as the program starts. This
// one says what the exception says and aborts as that one does.
//
// The runtime reads its handler from this variable; defined here, in an
// object of the program itself, it keeps the runtime's own definition, and
// the demangler with it, out of the link.
#include <cstdlib>
#include <cstring>
#include <exception>

#include <unistd.h>

namespace {

void put(const char* text) {
    std::size_t n = std::strlen(text);
    while (n > 0) {
        ssize_t w = write(STDERR_FILENO, text, n);
        if (w <= 0) return;
        text += w;
        n -= static_cast<std::size_t>(w);
    }
}

[[noreturn]] void terminate_plainly() {
    const char* what = nullptr;
    if (std::exception_ptr e = std::current_exception()) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& x) {
            what = x.what();
        } catch (...) {
        }
    }
    put("terminate called: ");
    put(what ? what : "an exception was not caught");
    put("\n");
    std::abort();
}

}  // namespace

namespace __cxxabiv1 {
std::terminate_handler __terminate_handler = terminate_plainly;
}  // namespace __cxxabiv1
