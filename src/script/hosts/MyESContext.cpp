/*
 * Builds the host script context: the constructor stores the settings and runs each installer
 * against the new context. The install functions create the HBSys and WScript objects or define
 * the BinaryFile and ElfFile classes on the global object, taking streams, arguments and the
 * program runner from the context.
 */
#include "script/hosts/MyESContext.h"

#include "script/hosts/BinaryFileESClass.h"
#include "script/hosts/ElfFileESClass.h"
#include "script/hosts/HBSysESClass.h"
#include "script/hosts/WScriptESClass.h"

namespace orrin::hosts {

MyESContext::MyESContext(HostSettings settings, const std::vector<HostInstaller>& installers)
    : settings_(std::move(settings)) {
    for (const HostInstaller& install : installers) install(*this);
}

MyESContext::~MyESContext() = default;

std::vector<HostInstaller> MyESContext::standardHosts() {
    return {installHBSys, installWScript, installBinaryFile, installElfFile};
}

void installHBSys(MyESContext& cx) {
    // HBSys gets the context's own ProgramRunner, a member that lives as long as the context.
    cx.make<HBSysESClass>(cx.objectPrototype(), cx.programRunner(), *cx.settings().messages)->install(cx);
}

void installWScript(MyESContext& cx) {
    cx.make<WScriptESClass>(cx.objectPrototype(), *cx.settings().output)
        ->install(cx, cx.settings().arguments);
}

void installBinaryFile(MyESContext& cx) {
    cx.defineClass(cx.make<BinaryFileESClass>(cx.objectPrototype()), "BinaryFile");
}

void installElfFile(MyESContext& cx) {
    cx.defineClass(cx.make<ElfFileESClass>(cx.objectPrototype()), "ElfFile");
}

}  // namespace orrin::hosts
