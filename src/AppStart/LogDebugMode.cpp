// The log shows debug-only output when the program runs in debug mode; the log itself does
// not know how the program decides that.

#include "AppUtils/DebugMode.h"
#include "ObLogV2/ObLogRootV2.h"
#include "Utils/DelayInit.h"
#include "Utils/ExeName.h"

namespace AppStart {

namespace {

// Only now is it known whether the marker file is there (without a known executable,
// as in a program that runs the start-up items by itself, there is no marker to find).
const Utils::DelayInit::Functor g_debugMode(
    [] {
        if (Utils::ExeName::IsInitialized()) ObLog::Instance().SetDebugMode(AppUtils::IsDebugMode());
    },
    "ObLogDefaultCfg setting debug mode", 0);

}  // namespace

}  // namespace AppStart
