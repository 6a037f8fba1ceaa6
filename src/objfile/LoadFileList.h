// Operations over the set of load files of one download.
#pragma once

#include "objfile/LoadFile.h"

#include <string>
#include <vector>

namespace orrin {

struct LoadFileEntry {
    LoadFileInterface* loadFile = nullptr;
    std::string name;
    bool flag = false;  // carried along for the caller
};

// Sorts each file's sections, then the entries by the address of each file's
// first section (0 for a file without sections).
void sortLoadFiles(std::vector<LoadFileEntry>& entries);

// True when a section of some entry intersects a section of an entry before it.
bool loadFilesOverlap(std::vector<LoadFileEntry>& entries);

}  // namespace orrin
