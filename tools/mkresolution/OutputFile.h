// Writing the tool's output files.
#pragma once

#include <string>
#include <string_view>

namespace orrin::mkres {

// Writes `text` as the whole content of `path`. A regular file is replaced
// atomically, so a failure never leaves half an output; a symbolic link keeps
// pointing at the file that gets the new content; an existing device or pipe
// (/dev/null, say) is written directly and "-" is standard output. False when
// it cannot be written.
bool writeOutputFile(const std::string& path, std::string_view text);

}  // namespace orrin::mkres
