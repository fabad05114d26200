// What the console's tests share: sessions of vspcon against zezur-sim.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "harness.h"

namespace ct {

inline const std::string kBanner = zt::kConsoleBanner;
inline const std::string P = "ZE-ZUR>";
inline const std::string kAsk = "Type ZE-ZUR's name that you will operate:";

// A session on box: the lines of input on standard input.
inline zt::Result session(const zt::Lab& lab, const std::string& box, const std::string& input,
                          const zt::Env& extra = {}) {
    zt::Env env = lab.env();
    for (const auto& [k, v] : extra) env[k] = v;
    return zt::run("vspcon", {box}, env, input);
}

// What a session prints: the banner, the first prompt, then the output of
// each command line with the prompt that follows it.
inline std::string around(const std::string& out) { return kBanner + P + out; }

// The requests a box received after the first from of them.
inline std::vector<std::string> since(const zt::Lab& lab, const std::string& box,
                                      std::size_t from) {
    std::vector<std::string> all = lab.requests(box);
    if (from >= all.size()) return {};
    return {all.begin() + static_cast<long>(from), all.end()};
}

inline std::string hex(const std::string& bytes) {
    std::string out;
    char pair[4];
    for (unsigned char c : bytes) {
        std::snprintf(pair, sizeof pair, out.empty() ? "%02X" : " %02X", c);
        out += pair;
    }
    return out;
}

// A request: the magic, the code and the parameters.
inline std::string request(const std::string& body) { return hex("\xAB\x1C" + body); }

// A name as the requests carry it: 48 bytes, zero-filled.
inline std::string field(const std::string& text) {
    std::string f = text;
    f.resize(48, '\0');
    return f;
}

}  // namespace ct
