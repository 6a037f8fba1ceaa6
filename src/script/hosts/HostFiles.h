// File operations that scripts perform on the host: each either does its job
// or throws HException "<operation> <path>: <reason>", so a script never
// carries on after a failure it did not see.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orrin::hosts {

void renameFile(const std::string& oldPath, const std::string& newPath);
// The copy replaces `destPath` only once it is complete.
void copyFile(const std::string& srcPath, const std::string& destPath);
void removeFile(const std::string& path);
bool fileExists(const std::string& path);
uint64_t fileSize(const std::string& path);
// Creates the directory and any missing parents; an existing directory is fine.
void makeDirectory(const std::string& path);
// Removes an empty directory.
void removeDirectory(const std::string& path);

// Text is UTF-8 on disk.
void writeStringToFile(const std::string& path, const std::string& text);
void appendStringToFile(const std::string& path, const std::string& text);
std::string readStringFromFile(const std::string& path);
void writeBytesToFile(const std::string& path, const std::vector<uint8_t>& bytes);
// Throws when the file is larger than kMaxByteImageSize.
std::vector<uint8_t> readBytesFromFile(const std::string& path);

}  // namespace orrin::hosts
