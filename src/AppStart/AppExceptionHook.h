#pragma once

#include <memory>

#include "Utils/IBasicInterface.h"

namespace AppStart {

// Logs every exception of the program when it is raised (so it is in the log even when a
// handler further up takes it), with the "Error" tag on the node "R.ESS"; exceptions
// that are marked ESS::INonTraceable are left out. Installed while the holder lives.
std::unique_ptr<Utils::IVirtualDestroy> InstallAppExceptionHook();

}  // namespace AppStart
