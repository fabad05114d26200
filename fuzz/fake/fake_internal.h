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
bool waited_within_limits();

// The packets a sound box answers request with (at most four); how many.
std::size_t canned_answer(std::span<const uint8_t> request,
                          std::array<std::vector<uint8_t>, 4>& packets);

}  // namespace fake
