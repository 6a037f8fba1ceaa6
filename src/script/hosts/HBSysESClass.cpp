/*
 * Implements the HBSys global. A table of nineteen method specs is installed on the object itself,
 * and callMethod sends every call, whatever its `this`, to perform, which switches on the method
 * number. Most cases convert arguments to UTF-8 paths and call the file helpers, while run,
 * packU32 and unpackU32 have their own methods. getRunStdout and getRunStderr read from the
 * ProgramRunner shared with the host, and popup text goes to the host's stream.
 */
#include "script/hosts/HBSysESClass.h"

#include "base/Crc32.h"
#include "script/hosts/ByteArrays.h"
#include "script/hosts/HostFiles.h"
#include "script/hosts/HostLimits.h"
#include "script/hosts/HostValues.h"
#include "script/javascript/Utf16.h"

namespace orrin::hosts {

using js::Value;

namespace {

// The third field of each entry is the Method value that perform switches on, so it must match the
// enum in the header.
const js::MethodSpec kMethods[] = {
    {"renameFile", 2, HBSysESClass::RenameFile, 0,
     "<b>renameFile</b>(oldPath, newPath): renames or moves a file."},
    {"copyFile", 2, HBSysESClass::CopyFile, 0, "<b>copyFile</b>(srcPath, destPath): copies a file."},
    {"removeFile", 1, HBSysESClass::RemoveFile, 0, "<b>removeFile</b>(path): deletes a file."},
    {"fileExists", 1, HBSysESClass::FileExists, 0, "<b>fileExists</b>(path): true when the file exists."},
    {"fileSize", 1, HBSysESClass::FileSize, 0, "<b>fileSize</b>(path): the file's size in bytes."},
    {"makeDirectory", 1, HBSysESClass::MakeDirectory, 0,
     "<b>makeDirectory</b>(path): creates a directory and any missing parents."},
    {"removeDirectory", 1, HBSysESClass::RemoveDirectory, 0,
     "<b>removeDirectory</b>(path): deletes an empty directory."},
    {"writeStringToFile", 2, HBSysESClass::WriteStringToFile, 0,
     "<b>writeStringToFile</b>(path, string): writes the string as UTF-8 text, replacing the file."},
    {"readStringFromFile", 1, HBSysESClass::ReadStringFromFile, 0,
     "<b>readStringFromFile</b>(path): the file's UTF-8 text as a string."},
    {"writeByteArrayToFile", 2, HBSysESClass::WriteByteArrayToFile, 0,
     "<b>writeByteArrayToFile</b>(path, array): writes the array's elements as bytes."},
    {"readByteArrayFromFile", 1, HBSysESClass::ReadByteArrayFromFile, 0,
     "<b>readByteArrayFromFile</b>(path): the file's bytes as an array of numbers."},
    {"crc32", 1, HBSysESClass::Crc32, 0, "<b>crc32</b>(array): CRC-32/BZIP2 of the array's bytes."},
    {"run", 2, HBSysESClass::Run, 0,
     "<b>run</b>(cmd, wait): runs a program without a shell (for one, run sh -c \"...\"); cmd is a command "
     "line "
     "or an array of words. With wait (the default) returns the exit status and keeps the output for "
     "getRunStdout and getRunStderr; with wait false starts it in the background and returns its process "
     "id."},
    {"getRunStdout", 0, HBSysESClass::GetRunStdout, 0,
     "<b>getRunStdout</b>(): standard output of the last run."},
    {"getRunStderr", 0, HBSysESClass::GetRunStderr, 0,
     "<b>getRunStderr</b>(): standard error of the last run."},
    {"packU32", 4, HBSysESClass::PackU32, 0,
     "<b>packU32</b>(array, offset, value, littleEndian): stores a 32-bit value as four bytes of the array "
     "(little-endian unless littleEndian is false) and returns the array."},
    {"unpackU32", 3, HBSysESClass::UnpackU32, 0,
     "<b>unpackU32</b>(array, offset, littleEndian): the 32-bit value in four bytes of the array."},
    {"popup", 1, HBSysESClass::Popup, 0, "<b>popup</b>(text): shows a message to the user."},
    {"appendStringToFile", 2, HBSysESClass::AppendStringToFile, 0,
     "<b>appendStringToFile</b>(path, string): adds UTF-8 text at the end of the file."},
};

// A non-array is one command line, split into words by splitCommandWords. An array gives one word
// per element, converted to a string and never split, so a word may contain spaces.
std::vector<std::string> commandWords(js::ESContext& cx, const Value& command) {
    if (!command.isObject() || !command.asObject()->isArray())
        return splitCommandWords(cx.toStringUtf8(command));
    auto* array = static_cast<js::ESArray*>(command.asObject());
    std::vector<std::string> words;
    for (uint32_t i = 0; i < array->length(); ++i) words.push_back(cx.toStringUtf8(array->getIndex(cx, i)));
    return words;
}

}  // namespace

void HBSysESClass::install(js::ESContext& cx) {
    // Methods are defined directly on this object, and defineGlobal makes that same object visible
    // as HBSys.
    cx.defineMethods(this, this, "HBSys", std::span<const js::MethodSpec>(kMethods));
    cx.defineGlobal("HBSys", Value::object(this));
}

Value HBSysESClass::callMethod(js::ESContext& cx, const js::MethodDescriptor& method, Value,
                               const js::Arguments& args) {
    // HBSys is a single object of functions: `this` does not matter.
    return perform(cx, method.number, args);
}

Value HBSysESClass::run(js::ESContext& cx, const js::Arguments& args) {
    std::vector<std::string> words = commandWords(cx, args[0]);
    // With wait true, the default, the exit status is returned; with false, the value from start,
    // which the help text calls the process id.
    if (flagArgument(args[1], true)) return Value::number(runner_.run(words));
    return Value::number(runner_.start(words));
}

Value HBSysESClass::packU32(js::ESContext& cx, const js::Arguments& args) {
    // The array is changed in place and returned, so only an actual array is accepted.
    if (!args[0].isObject() || !args[0].asObject()->isArray()) cx.throwTypeError("array argument expected");
    auto* array = static_cast<js::ESArray*>(args[0].asObject());
    uint64_t offset = sizeArgument(cx, args[1], "packU32");
    uint32_t value = cx.toUint32(args[2]);
    bool little = flagArgument(args[3], true);
    std::vector<uint8_t> word;
    hosts::packU32(word, 0, value, little);
    // Checked before any element is written, so a too-large offset throws without growing the
    // array. An offset already past the limit is checked as itself; otherwise offset + 4 is
    // checked, e.g. offset 10 checks a size of 14.
    checkImageSize("packU32", offset > kMaxByteImageSize ? offset : offset + 4);
    // Elements before the offset that a short array lacks become 0, as bytes
    // of a growing buffer would.
    for (uint64_t i = array->length(); i < offset; ++i) array->putIndex(cx, uint32_t(i), Value::number(0));
    // Example: for an array of length 2, offset 4 and value 0x11223344 little-endian, elements 2
    // and 3 become 0, then elements 4..7 become 0x44, 0x33, 0x22 and 0x11.
    for (uint32_t i = 0; i < 4; ++i) array->putIndex(cx, uint32_t(offset + i), Value::number(word[i]));
    return args[0];
}

Value HBSysESClass::unpackU32(js::ESContext& cx, const js::Arguments& args) {
    if (!args[0].isObject() || !args[0].asObject()->isArray()) cx.throwTypeError("array argument expected");
    auto* array = static_cast<js::ESArray*>(args[0].asObject());
    uint64_t offset = sizeArgument(cx, args[1], "unpackU32");
    bool little = flagArgument(args[2], true);
    // The four elements from offset must lie within the array's length.
    checkRange("unpackU32", offset, 4, array->length());
    // Only the four elements are converted, so unpacking in a loop stays linear.
    std::vector<uint8_t> word;
    for (uint32_t i = 0; i < 4; ++i)
        word.push_back(byteArgument(cx, array->getIndex(cx, uint32_t(offset + i))));
    return Value::number(hosts::unpackU32(word, 0, little));
}

Value HBSysESClass::perform(js::ESContext& cx, int method, const js::Arguments& args) {
    // Each path is a script value converted to a UTF-8 string.
    auto path = [&](uint32_t i) { return cx.toStringUtf8(args[i]); };
    switch (method) {
        case RenameFile:
            renameFile(path(0), path(1));
            return Value();
        case CopyFile:
            copyFile(path(0), path(1));
            return Value();
        case RemoveFile:
            removeFile(path(0));
            return Value();
        case FileExists:
            return Value::boolean(fileExists(path(0)));
        case FileSize:
            // The size reaches the script as a double, the script number type.
            return Value::number(double(fileSize(path(0))));
        case MakeDirectory:
            makeDirectory(path(0));
            return Value();
        case RemoveDirectory:
            removeDirectory(path(0));
            return Value();
        case WriteStringToFile:
            writeStringToFile(path(0), path(1));
            return Value();
        case ReadStringFromFile:
            return cx.newStringUtf8(readStringFromFile(path(0)));
        case WriteByteArrayToFile: {
            // The path is converted before the byte array, so the two conversions happen in a
            // fixed order. As arguments of one call, their order would be unspecified in C++.
            std::string file = path(0);
            writeBytesToFile(file, byteArrayArgument(cx, args[1]));
            return Value();
        }
        case ReadByteArrayFromFile:
            return byteArrayValue(cx, readBytesFromFile(path(0)));
        case Crc32: {
            std::vector<uint8_t> bytes = byteArrayArgument(cx, args[0]);
            // The same checksum as ElfFile's crc32, here over the bytes of an array.
            return Value::number(Crc32Bzip2::compute(bytes.data(), bytes.size()));
        }
        case Run:
            return run(cx, args);
        case GetRunStdout:
            return cx.newStringUtf8(runner_.lastStdout());
        case GetRunStderr:
            return cx.newStringUtf8(runner_.lastStderr());
        case PackU32:
            return packU32(cx, args);
        case UnpackU32:
            return unpackU32(cx, args);
        case Popup:
            // std::endl ends each popup with a newline and flushes the stream.
            popups_ << cx.toStringUtf8(args[0]) << std::endl;
            return Value();
        case AppendStringToFile:
            appendStringToFile(path(0), path(1));
            return Value();
        default:
            cx.throwBadSignature();
    }
}

}  // namespace orrin::hosts
