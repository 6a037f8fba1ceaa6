// Whether a program refers to the C library's formatted output or input, read
// from the undefined symbols of its link inputs, so that the conversions
// chosen for printf and scanf are linked only into programs that use them.
#pragma once

#include "CommandPlan.h"

#include <string>
#include <string_view>
#include <vector>

namespace orrin::cc {

// printf, sprintf, vsnprintf, _vfiprintf_r, ... and the scanf family alike.
bool isPrintfName(std::string_view name);
bool isScanfName(std::string_view name);

// The use found in objects and archives (every member); an input that cannot
// be read, and an IR object (whose symbol table leaves out the functions the
// compiler knows), counts as using both.
FormattedIoUse formattedIoUse(const std::vector<std::string>& inputs);

}  // namespace orrin::cc
