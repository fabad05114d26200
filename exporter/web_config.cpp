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

bool slurp(const std::string& path, std::string* out, std::string* why) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *why = path + ": cannot be read";
        return false;
    }
    std::string text(kMostBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMostBytes) {
        *why = path + ": larger than 1 MiB";
        return false;
    }
    *out = std::move(text);
    return true;
}

std::string folder_of(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

bool is_bcrypt(const std::string& hash) {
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

std::optional<WebConfig> read_web_config(const std::string& path, std::string* why) {
    std::string text;
    if (!slurp(path, &text, why)) return std::nullopt;
    WebConfig c;
    try {
        YAML::Node root = YAML::Load(text);
        if (root.IsNull()) return c;
        if (!root.IsMap()) {
            *why = path + ": expected a mapping";
            return std::nullopt;
        }
        for (const auto& field : root) {
            const std::string key = field.first.as<std::string>();
            if (key == "tls_server_config") {
                std::string cert, keyfile;
                if (!field.second.IsMap()) {
                    *why = path + ": tls_server_config: expected a mapping";
                    return std::nullopt;
                }
                for (const auto& t : field.second) {
                    const std::string k = t.first.as<std::string>();
                    if (k == "cert_file") cert = t.second.as<std::string>();
                    else if (k == "key_file") keyfile = t.second.as<std::string>();
                    else {
                        *why = path + ": tls_server_config: unknown field " + k;
                        return std::nullopt;
                    }
                }
                if (cert.empty() || keyfile.empty()) {
                    *why = path + ": tls_server_config: needs both cert_file and key_file";
                    return std::nullopt;
                }
                if (cert[0] != '/') cert = folder_of(path) + cert;
                if (keyfile[0] != '/') keyfile = folder_of(path) + keyfile;
                if (!slurp(cert, &c.cert_pem, why) || !slurp(keyfile, &c.key_pem, why)) {
                    *why = path + ": tls_server_config: " + *why;
                    return std::nullopt;
                }
            } else if (key == "basic_auth_users") {
                if (field.second.IsNull()) continue;
                if (!field.second.IsMap()) {
                    *why = path + ": basic_auth_users: expected a mapping";
                    return std::nullopt;
                }
                for (const auto& u : field.second) {
                    const std::string user = u.first.as<std::string>();
                    const std::string hash = u.second.as<std::string>();
                    if (user.empty() || user.find(':') != std::string::npos) {
                        *why = path + ": basic_auth_users: a user name may not be empty or hold ':'";
                        return std::nullopt;
                    }
                    if (!is_bcrypt(hash)) {
                        *why = path + ": basic_auth_users: " + user + ": not a bcrypt hash";
                        return std::nullopt;
                    }
                    c.users[user] = hash;
                }
            } else {
                *why = path + ": unknown field " + key;
                return std::nullopt;
            }
        }
    } catch (const YAML::Exception& e) {
        *why = path + ": " + e.what();
        return std::nullopt;
    }
    return c;
}

bool BasicAuth::allows(const std::string& user, const std::string& password) {
    auto it = users_.find(user);
    if (it == users_.end()) return false;
    const std::string d = digest(it->second + '\0' + password);
    {
        std::lock_guard lock(mutex_);
        if (auto p = passed_.find(user); p != passed_.end() && same(p->second, d)) return true;
    }
    auto data = std::make_unique<crypt_data>();
    const char* hashed = crypt_r(password.c_str(), it->second.c_str(), data.get());
    if (!hashed || !same(hashed, it->second)) return false;
    std::lock_guard lock(mutex_);
    passed_[user] = d;
    return true;
}

}  // namespace exporter
