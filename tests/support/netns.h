// Network namespaces for the tests of IPX on Ethernet: two hosts joined by
// a veth pair, each end named kInterface in its own namespace, made when
// the test starts and removed with it. Making them takes root.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace zt {

class NetnsPair {
public:
    static constexpr const char* kInterface = "ipx0";

    // Why namespaces cannot be made here ("" when they can): not root, or
    // no ip(8).
    static std::string unavailable();

    NetnsPair();
    ~NetnsPair();
    NetnsPair(const NetnsPair&) = delete;
    NetnsPair& operator=(const NetnsPair&) = delete;

    // Whether both hosts and the pair between them are up.
    bool ok() const { return ok_; }
    // The namespace of host 0 or 1, and the MAC address of its end.
    const std::string& name(int host) const { return names_[host]; }
    std::array<uint8_t, 6> mac(int host) const;
    // Runs `ip ARGS` in a host's namespace; true when it succeeded.
    bool ip(int host, const std::string& args) const;
    // Runs body with the calling thread in a host's namespace: what it
    // opens there stays there, and a child it forks starts there.
    void in(int host, const std::function<void()>& body) const;

private:
    bool ok_ = false;
    std::array<std::string, 2> names_;
};

}  // namespace zt
