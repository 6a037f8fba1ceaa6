/*
 * Returns an installer that captures `target` by reference and defines its script object as the
 * global `TargetInterface`.
 */
#include "script/hosts/TargetInterfaceHost.h"

#include "debug/target/TargetInterface.h"

namespace orrin::hosts {

HostInstaller targetInterfaceInstaller(TargetInterface& target) {
    return [&target](MyESContext& cx) {
        cx.defineGlobal("TargetInterface", js::Value::object(target.createScriptObject(cx)));
    };
}

}  // namespace orrin::hosts
