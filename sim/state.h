// The state file, where the emulator keeps the settings its boxes were
// given, so that a restart finds them as a reset does.
#pragma once

#include <string>
#include <vector>

#include "cli/status.h"
#include "lab.h"

namespace sim {

// The state file keeps each box's settings records as the lab's "network"
// and "pserver" objects: {"boxes": {"NAME": {...}, ...}}. One box's entry,
// "NAME": {...}, and the file made of the entries.
std::string state_entry(const BoxConfig& box);
std::string state_text(const std::vector<std::string>& entries);
// Applies a state file's settings to the boxes it names.
nwclient::Status apply_state(const std::string& path, const std::string& text,
                        std::vector<BoxConfig>& boxes);

}  // namespace sim
