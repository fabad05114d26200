// The bindery file of a lab, in the shell's own format.
#include "bindery.h"

#include "nwclient/bindery.h"
#include "nwclient/diag.h"
#include "nwclient/file.h"

namespace sim {

namespace {

namespace bindery = nwclient::bindery;

// Who reads a lab's bindery is no secret: every program of the lab does.
constexpr mode_t kMode = 0644;

// The login "NAME LEVEL" as the file's login line; empty when it is none.
std::string login_line(const std::string& login) {
    const std::string text = "login " + login;
    bindery::Line line;
    if (!bindery::read_line(text, &line).ok() || line.kind != bindery::Line::Kind::login)
        return "";
    return bindery::login_line(line.name, line.level);
}

}  // namespace

bool valid_login(const std::string& login) { return login.empty() || !login_line(login).empty(); }

nwclient::Status write_bindery(const std::string& path, const std::string& login,
                          const std::vector<BinderyObject>& objects) {
    std::string text = "# The boxes of a zezur-sim lab.\n";
    if (!login.empty()) text += login_line(login) + "\n";
    for (const BinderyObject& o : objects)
        text += bindery::object_line(o.name, o.type, o.address ? &*o.address : nullptr) + "\n";
    if (int number = nwclient::replace_file(path, text, kMode))
        return nwclient::Status::failure(
            nwclient::os_error(path + ": cannot write the bindery file", number));
    return {};
}

}  // namespace sim
