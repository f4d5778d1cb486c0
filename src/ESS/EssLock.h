#pragma once

#include "Platform/Mutex.h"

namespace ESS {

// The process-wide recursive lock of the errors subsystem: held over hook registration,
// every hook call and the whole assertion path. Created on first use, never destroyed.
Platform::details::ILockable& EssLock();

}  // namespace ESS
