// What a call that can fail gives back: that it did, or why it did not and
// the exit status that failure means to a program. One form for the
// libraries and the programs, so that a reason reaches main whole and main
// alone decides to end. It lives here, in the platform library that every
// program and lib/cli stand on, so that the file and settings readers
// below the command line give it back too; nwclient::Status is this type.
// A call that also yields a value returns the Status and writes the value
// through its out-parameter only on success.
#pragma once

#include <string>
#include <utility>

namespace nwclient {

// The exit statuses of the suite's Linux tools.
inline constexpr int kSuccess = 0;
inline constexpr int kFailure = 1;   // the work failed: a box, a file, the network
inline constexpr int kUsage = 2;     // the command line is wrong

class [[nodiscard]] Status {
 public:
    // Success.
    Status() = default;
    // A failure with its reason, a text of one line without the program's
    // name ("lab.json: No such file or directory"). An exit status of 2
    // is not yet a usage error: zezur-find ends so for a bindery file it
    // cannot update, and says no usage for it.
    static Status failure(std::string message, int exit_status = kFailure) {
        return Status(exit_status, std::move(message), false);
    }
    // A command line that cannot be run: exit status 2, said with the usage.
    static Status usage(std::string message) { return Status(kUsage, std::move(message), true); }

    bool ok() const { return exit_status_ == kSuccess; }
    bool is_usage() const { return usage_; }
    // 0 for success, else the status a program ends with for it.
    int exit_status() const { return exit_status_; }
    const std::string& message() const { return message_; }

 private:
    Status(int exit_status, std::string message, bool usage)
        : exit_status_(exit_status == kSuccess ? kFailure : exit_status),
          message_(std::move(message)),
          usage_(usage) {}

    int exit_status_ = kSuccess;
    std::string message_;
    bool usage_ = false;
};

}  // namespace nwclient
