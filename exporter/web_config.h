// --web.config.file, in the format Prometheus's exporters share:
//
//   tls_server_config:
//     cert_file: server.crt     # PEM; relative to the file's folder
//     key_file: server.key
//   basic_auth_users:
//     alice: $2y$10$...         # bcrypt, as htpasswd -B writes it
//
// A field the exporter does not know is refused rather than left unheeded:
// it may be a safeguard the administrator counts on.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "cli/status.h"

namespace exporter {

struct WebConfig {
    // PEM text of the certificate chain and of its key, both empty for
    // plain HTTP.
    std::string cert_pem, key_pem;
    std::map<std::string, std::string> users;   // name -> bcrypt hash
    bool tls() const { return !cert_pem.empty(); }
};

// The file read and checked, into *out; a failure says why it cannot be.
nwclient::Status read_web_config(const std::string& path, WebConfig* out);

// Whether a request's name and password are those of a user. A hash is
// costly by design; a pair that passed is remembered by a digest of it, so
// that a scrape every second costs one hash, not one each.
class BasicAuth {
public:
    explicit BasicAuth(std::map<std::string, std::string> users) : users_(std::move(users)) {}
    bool required() const { return !users_.empty(); }
    bool allows(const std::string& user, const std::string& password);

private:
    std::map<std::string, std::string> users_;
    std::mutex mutex_;
    std::map<std::string, std::string> passed_;   // name -> digest of the password that passed
};

}  // namespace exporter
