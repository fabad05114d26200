#include "nwclient/file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "nwclient/diag.h"

namespace nwclient {

namespace {

Status refuse(const std::string& why, int number, int* error_number) {
    if (error_number) *error_number = number;
    return Status::failure(why);
}

}  // namespace

Status read_regular_file(const std::string& path, std::string* text, int* error_number,
                         std::size_t cap) {
    // O_NONBLOCK: opening a FIFO would otherwise wait for a writer. A
    // regular file reads as it always does.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return refuse(os_error(path), errno, error_number);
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
    if (!why.empty()) return refuse(why, number, error_number);
    *text = std::move(out);
    return {};
}

namespace {

bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

int replace_file(const std::string& path, std::string_view text, mode_t mode) {
    // A link is followed, so that the file it names is the one replaced
    // and the link stays; one that names nothing yet is replaced itself.
    std::string target = path;
    if (char* real = realpath(path.c_str(), nullptr)) {
        target = real;
        std::free(real);
    }
    struct stat old;
    if (stat(target.c_str(), &old) == 0) mode = old.st_mode & 07777;
    // A fresh name of our own making, created exclusive: a link or a file
    // that someone planted at a fixed name is never followed nor written.
    std::string temp = target + ".XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return errno;
    int error = 0;
    if (fchmod(fd, mode) != 0 || !write_all(fd, text) || fsync(fd) != 0) error = errno;
    if (close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && rename(temp.c_str(), target.c_str()) != 0) error = errno;
    if (error != 0) {
        unlink(temp.c_str());
        return error;
    }
    // The rename is in the folder's data: until the folder is flushed, a
    // crash may bring the old file back. A folder that cannot be opened
    // for reading still took the rename.
    std::string folder = target.substr(0, target.rfind('/') + 1);
    int dfd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return 0;
    if (fsync(dfd) != 0) error = errno;
    close(dfd);
    return error;
}

}  // namespace nwclient
