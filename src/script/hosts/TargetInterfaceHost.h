// Gives script contexts the connected target as the global `TargetInterface`.
#pragma once

#include "script/hosts/MyESContext.h"

namespace orrin {
class TargetInterface;
}

namespace orrin::hosts {

// An installer that defines `TargetInterface` for `target`, which must
// outlive every context it is installed in.
HostInstaller targetInterfaceInstaller(TargetInterface& target);

}  // namespace orrin::hosts
