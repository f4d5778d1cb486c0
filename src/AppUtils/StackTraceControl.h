#pragma once

#include <memory>

#include "ObMeta/ObMetaEnum.h"
#include "Utils/IBasicInterface.h"

namespace AppUtils {

// Which exceptions carry the stack of the thread that raised them.
OBMETA_SMART_ENUM(ThreadStackCaptureMode, PerThreadControl, AlwaysOn, AlwaysOff);

// Installs the process's exception stack-trace controller with the given policy;
// destroying the returned object uninstalls it. Only one may be installed at a time.
std::unique_ptr<Utils::IVirtualDestroy> InstallStackTraceController(const ThreadStackCaptureMode& mode);

// The same with PerThreadControl: assertions always get a trace; other exceptions get one
// unless the raising thread switched traces off or their class opts out.
std::unique_ptr<Utils::IVirtualDestroy> InstallDefaultStackTraceController();

}  // namespace AppUtils
