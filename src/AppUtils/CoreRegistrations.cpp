// The core (ESS, Platform, Utils' lower parts) knows neither the run-mode registry nor the
// start-up items: its run modes and start-up work are registered here, one layer up.

#include "Platform/GetStackEntry.h"
#include "Platform/LinuxImpl/DllLoader.h"
#include "Platform/OsVersion.h"
#include "Utils/AppEntry.h"
#include "Utils/DelayInit.h"

namespace AppUtils {

namespace {

const Utils::DelayInit::Functor g_getStack = Utils::AppEntry::RegisterItem("GetStack", Platform::GetStackEntry, true);

const Utils::DelayInit::Functor g_fillWinModules(&Win32::FillWinModules,
                                                 "Fill WinModules (PropSysDll, Shell32Dll, ComBaseDll)", 0);

const Utils::DelayInit::Functor g_osVersionItem([] { Platform::GetOsVersionReader(); },
                                                "Explicit initialization OsVersion", 0);

}  // namespace

}  // namespace AppUtils
