// The bindery file: "login NAME LEVEL", then "object NAME TYPE [ADDRESS]".
#include "bindery.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "nwclient/diag.h"
#include "nwclient/text.h"

namespace sim {

// Splits at the first blank: "GUEST 33" gives a name of 5 characters and the level 33. A second
// blank ends up in the level and fails the hex test there.
bool valid_login(const std::string& login) {
    if (login.empty()) return true;
    size_t blank = login.find(' ');
    // The blank's index is also the name's length, so 0 means an empty name and anything over 47
    // one that is too long.
    if (blank == 0 || blank == std::string::npos || blank > 47) return false;
    std::string level = login.substr(blank + 1);
    if (level.empty() || level.size() > 2) return false;
    for (size_t i = 0; i < blank; ++i) {
        unsigned char c = static_cast<unsigned char>(login[i]);
        if (c <= 0x20 || c >= 0x7F || c == '#') return false;
    }
    for (char c : level)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

bool write_bindery(const std::string& path, const std::string& login,
                   const std::vector<BinderyObject>& objects, std::string* error) {
    std::string text = "# The boxes of a zezur-sim lab.\n";
    if (!login.empty()) text += "login " + login + "\n";
    for (const BinderyObject& o : objects) {
        char type[8];
        std::snprintf(type, sizeof type, "%04x", o.type);
        text += "object " + o.name + " " + type;
        if (o.address) text += " " + nwclient::format_ipx_address(*o.address);
        text += "\n";
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing writes out what the stream still buffers, so the one test below covers opening,
    // writing and the final flush.
    out.close();
    if (!out) {
        *error = nwclient::os_error(path + ": cannot write the bindery file");
        return false;
    }
    return true;
}

}  // namespace sim
