// The core (ESS, Platform, Utils' lower parts) knows neither the run-mode registry nor the
// start-up items: its run modes and start-up work are registered here, one layer up.

#include "Platform/GetStackEntry.h"
#include "Platform/LinuxImpl/DllLoader.h"
#include "Platform/LinuxImpl/SmBiosReader.h"
#include "Platform/LinuxImpl/WinHeapTestEntry.h"
#include "Platform/LinuxImpl/WmQuitEntries.h"
#include "Platform/OsVersion.h"
#include "Utils/AppEntry.h"
#include "Utils/DelayInit.h"

namespace AppUtils {

namespace {

const Utils::DelayInit::Functor g_getStack = Utils::AppEntry::RegisterItem("GetStack", Platform::GetStackEntry, true);

// Platform diagnostics.
const Utils::DelayInit::Functor g_smBiosInfo =
    Utils::AppEntry::RegisterItem("SmBiosInfo", Win32::SmBiosInfoEntry, true);
const Utils::DelayInit::Functor g_wmQuitSend =
    Utils::AppEntry::RegisterItem("WmQuitSend", Win32::WmQuitSendEntry, true);
const Utils::DelayInit::Functor g_wmQuitTest =
    Utils::AppEntry::RegisterItem("WmQuitTestEntry", Win32::WmQuitTestEntry, true);
const Utils::DelayInit::Functor g_winHeapTest =
    Utils::AppEntry::RegisterItem("WinHeapTest", Win32::WinHeapTestEntry, true);

const Utils::DelayInit::Functor g_fillWinModules(&Win32::FillWinModules,
                                                 "Fill WinModules (PropSysDll, Shell32Dll, ComBaseDll)", 0);

const Utils::DelayInit::Functor g_osVersionItem([] { Platform::GetOsVersionReader(); },
                                                "Explicit initialization OsVersion", 0);

}  // namespace

}  // namespace AppUtils
