// The lab: zezur-sim started on a lab file. (Filled in with the emulator.)
#include "harness.h"

#include <gtest/gtest.h>

namespace zt {

Lab::Lab(const std::string&, const std::string&, const std::vector<std::string>&) {
    ADD_FAILURE() << "zezur-sim is not built yet";
}
Lab::~Lab() = default;
Env Lab::env() const { return {}; }
std::string Lab::ping_address(const std::string&) const { return {}; }
std::string Lab::log() const { return {}; }
std::vector<std::string> Lab::requests(const std::string&) const { return {}; }
void Lab::stop() {}

}  // namespace zt
