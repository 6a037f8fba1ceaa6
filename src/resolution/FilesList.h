// The files list: one input path per line, in link order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orrin::mkres {

// Splits list text into entries as a reader with a 32,768-byte line buffer
// sees them: each read ends after a line feed or 32,767 bytes, its line feed
// is dropped (a carriage return is kept), so an over-long line becomes
// several entries. Double quotes are removed; empty entries are kept.
std::vector<std::string> splitFilesList(std::string_view text);

// Reads and splits a files list; throws ResolutionError "cannot access %s\n".
std::vector<std::string> readFilesList(const std::string& path);

}  // namespace orrin::mkres
