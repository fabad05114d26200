/*
 * Loads the exporter's web settings from a YAML file and checks logins against bcrypt hashes.
 * read_web_config refuses fields it does not know, reads the certificate and key that the file
 * names, and hands over the result only once all of it has passed. BasicAuth::allows first tries
 * the digest of an earlier pass, under the mutex, and falls back on the bcrypt hash, whose success
 * it records for later requests.
 */
#include "web_config.h"

#include <crypt.h>
#include <gnutls/crypto.h>

#include <yaml-cpp/yaml.h>

#include <fstream>
#include <memory>
#include <sstream>

namespace exporter {

namespace {

// A key file or a certificate: the files are small, a larger one is not one.
constexpr std::size_t kMostBytes = 1 << 20;

nwclient::Status slurp(const std::string& path, std::string* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return nwclient::Status::failure(path + ": cannot be read");
    // One byte past the limit is asked for, so that a file of exactly 1048576 bytes passes, one of
    // 1048577 is refused, and a far larger one is not read whole.
    std::string text(kMostBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMostBytes) return nwclient::Status::failure(path + ": larger than 1 MiB");
    *out = std::move(text);
    return {};
}

std::string folder_of(const std::string& path) {
    // The slash is kept, so /etc/exp/web.yml gives /etc/exp/ and a file name can follow directly;
    // without a slash the result is empty and the name stays relative to the working directory.
    auto slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

bool is_bcrypt(const std::string& hash) {
    // 60 characters are 4 of prefix, 2 cost digits and a $, 22 of salt and 31 of hash; only length
    // and prefix are checked here.
    return hash.size() == 60 && hash[0] == '$' && hash[1] == '2' &&
           (hash[2] == 'a' || hash[2] == 'b' || hash[2] == 'y') && hash[3] == '$';
}

std::string digest(const std::string& text) {
    unsigned char d[32];
    gnutls_hash_fast(GNUTLS_DIG_SHA256, text.data(), text.size(), d);
    return {reinterpret_cast<char*>(d), sizeof d};
}

// Equal without telling, by the time it takes, how much was.
bool same(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace

nwclient::Status read_web_config(const std::string& path, WebConfig* out) {
    std::string text;
    if (nwclient::Status s = slurp(path, &text); !s.ok()) return s;
    // Filled aside, so that a failure at any field leaves *out as the caller had it.
    WebConfig c;
    try {
        YAML::Node root = YAML::Load(text);
        if (root.IsNull()) {
            *out = std::move(c);
            return {};
        }
        if (!root.IsMap())
            return nwclient::Status::failure(path + ": expected a mapping");
        for (const auto& field : root) {
            const std::string key = field.first.as<std::string>();
            if (key == "tls_server_config") {
                std::string cert, keyfile;
                if (!field.second.IsMap())
                    return nwclient::Status::failure(path + ": tls_server_config: expected a mapping");
                for (const auto& t : field.second) {
                    const std::string k = t.first.as<std::string>();
                    if (k == "cert_file") cert = t.second.as<std::string>();
                    else if (k == "key_file") keyfile = t.second.as<std::string>();
                    else return nwclient::Status::failure(path + ": tls_server_config: unknown field " + k);
                }
                if (cert.empty() || keyfile.empty())
                    return nwclient::Status::failure(path +
                                                ": tls_server_config: needs both cert_file and key_file");
                if (cert[0] != '/') cert = folder_of(path) + cert;
                if (keyfile[0] != '/') keyfile = folder_of(path) + keyfile;
                nwclient::Status s = slurp(cert, &c.cert_pem);
                if (s.ok()) s = slurp(keyfile, &c.key_pem);
                if (!s.ok()) return nwclient::Status::failure(path + ": tls_server_config: " + s.message());
            } else if (key == "basic_auth_users") {
                if (field.second.IsNull()) continue;
                if (!field.second.IsMap())
                    return nwclient::Status::failure(path + ": basic_auth_users: expected a mapping");
                for (const auto& u : field.second) {
                    const std::string user = u.first.as<std::string>();
                    const std::string hash = u.second.as<std::string>();
                    // Basic authentication joins name and password with a colon and splits them at
                    // the first one, so a name holding a colon could not match.
                    if (user.empty() || user.find(':') != std::string::npos)
                        return nwclient::Status::failure(
                            path + ": basic_auth_users: a user name may not be empty or hold ':'");
                    if (!is_bcrypt(hash))
                        return nwclient::Status::failure(path + ": basic_auth_users: " + user +
                                                    ": not a bcrypt hash");
                    c.users[user] = hash;
                }
            } else {
                return nwclient::Status::failure(path + ": unknown field " + key);
            }
        }
    } catch (const YAML::Exception& e) {
        return nwclient::Status::failure(path + ": " + e.what());
    }
    *out = std::move(c);
    return {};
}

bool BasicAuth::allows(const std::string& user, const std::string& password) {
    auto it = users_.find(user);
    if (it == users_.end()) return false;
    const std::string d = digest(it->second + '\0' + password);
    {
        // Held for the lookup alone: the slow hash below runs unlocked and does not hold up other
        // requests, though two first requests at once may each compute it.
        std::lock_guard lock(mutex_);
        if (auto p = passed_.find(user); p != passed_.end() && same(p->second, d)) return true;
    }
    // On the heap because crypt_data is large; make_unique also zeroes it, as crypt_r needs before
    // its first use.
    auto data = std::make_unique<crypt_data>();
    // The stored hash doubles as the setting: method, cost and salt are read from it, so the right
    // password gives back the same string.
    const char* hashed = crypt_r(password.c_str(), it->second.c_str(), data.get());
    if (!hashed || !same(hashed, it->second)) return false;
    std::lock_guard lock(mutex_);
    passed_[user] = d;
    return true;
}

}  // namespace exporter
