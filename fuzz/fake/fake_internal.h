// What the pieces of the fake share among themselves.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fake.h"

namespace fake {

void driver_begin(const Run& run);
void driver_end();
const Run& current_run();
// False, with what was counted in why, when the run waited too long.
bool waited_within_limits(char* why, std::size_t size);

// The packets a sound box answers request with (at most four); how many.
std::size_t canned_answer(std::span<const uint8_t> request,
                          std::array<std::vector<uint8_t>, 4>& packets);

}  // namespace fake
