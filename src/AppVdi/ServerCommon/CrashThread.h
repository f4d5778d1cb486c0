#pragma once

// Crash emulation for checking crash reports in the field: a platform thread "ThreadCrash"
// that stops the process with the fatal assertion "crash emulation" after a delay, so that
// the report comes from a thread of ours as a real fault would. Destroying the handle
// before the delay has passed ends the thread without a crash.

#include <memory>
#include <optional>
#include <string>

#include "Utils/IBasicInterface.h"

namespace AppVdi::ServerCommon {

// The thread for the raw configuration value of "VdiSrvCrashAfterMs"; none without a
// value. A value that is no decimal int ends in AppArgError.
std::unique_ptr<Utils::IVirtualDestroy> CreateCrashThread(const std::optional<std::string>& afterMsText);

}  // namespace AppVdi::ServerCommon
