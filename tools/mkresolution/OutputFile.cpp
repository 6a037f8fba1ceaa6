/*
 * Wraps writeFileAtomic so that its HException becomes a false return instead of propagating.
 */
#include "OutputFile.h"

#include "base/FileUtil.h"
#include "base/HException.h"

namespace orrin::mkres {

bool writeOutputFile(const std::string& path, std::string_view text) {
    try {
        writeFileAtomic(path, text);
        return true;
    } catch (const HException&) {
        return false;
    }
}

}  // namespace orrin::mkres
