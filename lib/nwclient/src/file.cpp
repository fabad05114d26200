#include "nwclient/file.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "nwclient/diag.h"

namespace nwclient {

namespace {

bool refuse(const std::string& why, int number, std::string* error, int* error_number) {
    *error = why;
    if (error_number) *error_number = number;
    return false;
}

}  // namespace

bool read_regular_file(const std::string& path, std::string* text, std::string* error,
                       int* error_number, std::size_t cap) {
    // O_NONBLOCK: opening a FIFO would otherwise wait for a writer. A
    // regular file reads as it always does.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return refuse(os_error(path), errno, error, error_number);
    struct stat st;
    std::string why;
    int number = 0;
    // fstat itself asks the kernel for the path "" of the C library's own
    // constants, whose pages a tool touches for nothing else (64 KiB of its
    // peak memory); the same call with an empty path of ours.
    if (fstatat(fd, "", &st, AT_EMPTY_PATH) != 0) {
        number = errno;
        why = os_error(path, number);
    } else if (S_ISDIR(st.st_mode)) {
        number = EISDIR;
        why = os_error(path, number);
    } else if (!S_ISREG(st.st_mode)) {
        why = path + ": is not a regular file";
    } else if (static_cast<unsigned long long>(st.st_size) > cap) {
        why = path + ": is larger than " + std::to_string(cap) + " bytes";
    }
    std::string out;
    if (why.empty()) {
        // Read straight into one buffer sized by fstat, a byte over so
        // that the read which finds the end fits in it. The file may grow
        // while it is read: the buffer then doubles, and the cap holds
        // for what is read, not only for what fstat said.
        std::size_t have = 0;
        out.resize(static_cast<std::size_t>(st.st_size) + 1);
        for (;;) {
            if (have == out.size()) {
                if (have > cap) {
                    why = path + ": is larger than " + std::to_string(cap) + " bytes";
                    break;
                }
                out.resize(std::min(have * 2, cap + 1));
            }
            ssize_t n = ::read(fd, out.data() + have, out.size() - have);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                number = errno;
                why = os_error(path, number);
                break;
            }
            if (n == 0) break;
            have += static_cast<std::size_t>(n);
        }
        out.resize(have);
    }
    close(fd);
    if (!why.empty()) return refuse(why, number, error, error_number);
    *text = std::move(out);
    return true;
}

}  // namespace nwclient
