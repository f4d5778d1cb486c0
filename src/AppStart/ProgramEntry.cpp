#include "AppStart/ProgramEntry.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "AppStart/AppExceptionHook.h"
#include "AppStart/DelayInitStats.h"
#include "AppUtils/AppSetupInstance.h"
#include "AppUtils/DebugMode.h"
#include "AppUtils/TempLogFile.h"
#include "ObLogV2/ObLogNodeV2.h"
#include "Platform/ChildSpawn.h"
#include "Platform/OsVersion.h"
#include "Utils/AppEntry.h"
#include "Utils/DebugLogFile.h"
#include "Utils/DelayInit.h"
#include "Utils/ExeName.h"

namespace AppStart {

namespace {

// A separator given twice is a mistyped command line, not a fault of the program.
bool SeparatorsUsable(int argc, const char* const argv[]) {
    for (const char* separator : {"{", "}"}) {
        if (Utils::SeparatorRepeated(argc, argv, separator)) {
            std::printf("argument error: \"%s\" given more than once\n", separator);
            std::fflush(stdout);
            return false;
        }
    }
    return true;
}

// Application bundles of the OS kind 1 keep their libraries in "Frameworks" beside the
// executable's folder; processes started later must find them. Other kinds keep theirs
// where the loader looks anyway.
void SetupBundleLibraryPath() {
    if (Platform::GetOsVersionReader().m_osKind != Platform::c_osKindMacOs) return;
    const std::string folder = (Utils::ExeName::GetFolder().parent_path() / "Frameworks").string();
    const char* current = std::getenv("DYLD_LIBRARY_PATH");
    std::string value = current != nullptr ? current : "";
    if (value.find(folder) != std::string::npos) return;
    value += (value.empty() ? "" : ":") + folder;
    const bool set = ::setenv("DYLD_LIBRARY_PATH", value.c_str(), 1) == 0;
    Utils::DebugLogFile::Write("Set DYLD_LIBRARY_PATH=" + value + " - " + (set ? "true" : "false"), false);
}

void LogStartupInfo(std::size_t itemCount) {
    Utils::DebugLogFile::Write(L"ARGS:\n" + Utils::ExeName::Instance().ToText(), false);
    Utils::DebugLogFile::Write("DelayInit " + std::to_string(itemCount) + " items initialized", false);
}

std::unique_ptr<Utils::IVirtualDestroy> AppStartInit(int argc, char* argv[]) {
    Utils::ExeName::Init(argc, argv, "{", "}");
    AppUtils::LoadingLog().Add(ObLogV2::TagInfo(), "main()");
    SetupBundleLibraryPath();
    const std::vector<std::string> items = Utils::DelayInit::DoInit();
    WriteDelayInitStats(items, Utils::ExeName::GetFolder());
    std::unique_ptr<Utils::IVirtualDestroy> hook = InstallAppExceptionHook();
    LogStartupInfo(items.size());
    return hook;
}

// A run that could not start (a start-up error, an unknown run mode or a run mode's usage
// text) has said why on the console. Other failures keep their log: a run mode that never
// sets the application up has no other.
bool StartFailed(int result) { return result == Utils::AppEntry::c_startErrorExitCode || result == -1; }

}  // namespace

int ProgramEntry(int argc, char* argv[]) {
    if (!SeparatorsUsable(argc, argv)) {
        static_cast<void>(AppUtils::RemoveUnusedTempLogFile());
        return 1;
    }
    // Before any thread goes below normal priority: a media process started from one runs at
    // the process's nice all the same.
    Platform::KeepChildStarter();
    std::unique_ptr<Utils::IVirtualDestroy> hook = AppStartInit(argc, argv);
    const int result = Utils::AppEntry::Run("app", AppUtils::IsDebugMode());
    if (StartFailed(result)) static_cast<void>(AppUtils::RemoveUnusedTempLogFile());
    Utils::DebugLogFile::Write("main() completed", true);
    hook.reset();
    return result;
}

}  // namespace AppStart
