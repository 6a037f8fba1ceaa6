// `HBSys` for scripts: files, checksums, running programs, byte packing and
// messages to the user.
#pragma once

#include "script/hosts/ProgramRunner.h"
#include "script/javascript/ESContext.h"

#include <ostream>

namespace orrin::hosts {

class HBSysESClass : public js::ESClass {
public:
    // `runner` and `popups` belong to the context's host and outlive this object.
    HBSysESClass(js::ESClass* prototype, ProgramRunner& runner, std::ostream& popups)
        : ESClass(prototype, "HBSys", js::ObjectKind::Host), runner_(runner), popups_(popups) {}

    // Defines the methods on this object and makes it the global `HBSys`.
    void install(js::ESContext& cx);
    js::Value callMethod(js::ESContext& cx, const js::MethodDescriptor& method, js::Value thisValue,
                         const js::Arguments& args) override;

    enum Method {
        RenameFile,
        CopyFile,
        RemoveFile,
        FileExists,
        FileSize,
        MakeDirectory,
        RemoveDirectory,
        WriteStringToFile,
        ReadStringFromFile,
        WriteByteArrayToFile,
        ReadByteArrayFromFile,
        Crc32,
        Run,
        GetRunStdout,
        GetRunStderr,
        PackU32,
        UnpackU32,
        Popup,
        AppendStringToFile
    };

private:
    js::Value perform(js::ESContext& cx, int method, const js::Arguments& args);
    js::Value run(js::ESContext& cx, const js::Arguments& args);
    js::Value packU32(js::ESContext& cx, const js::Arguments& args);
    js::Value unpackU32(js::ESContext& cx, const js::Arguments& args);

    ProgramRunner& runner_;
    std::ostream& popups_;
};

}  // namespace orrin::hosts
