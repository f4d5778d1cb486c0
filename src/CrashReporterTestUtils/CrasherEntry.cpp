// The run mode "CrasherEntry": installs the crash reporter and crashes as its parameters say.

#include <iostream>

#include "AppUtils/AppBuildInfo.h"
#include "CrashReporter/CrHook.h"
#include "CrashReporterTestUtils/Crasher.h"
#include "Platform/ShellFolders.h"
#include "Utils/AppEntry.h"

namespace CrashReporterTestUtils {

namespace {

void PrintUsage(const Crasher& crasher) {
    std::cout << "Extra args: crash_type [thread_name]\n\n";
    std::cout << "threads:\n"
              << "  ''   -- for current thread\n"
              << "  '+u' -- for start new unprotected thread\n"
              << "  '+p' -- for start new protected   thread\n"
              << "  '+r' -- for start new raw thread (QThread)\n";
    for (const std::string& name : crasher.ThreadNames()) std::cout << "  '" << name << "'\n";
    std::cout << "\ncrash types:\n";
    const auto& info = CrashType::StaticInfo();
    for (std::uint64_t i = 0; i < info.count; ++i) std::cout << "  " << info.names[i] << "\n";
    std::cout.flush();
}

int RunCrasherEntry(const Utils::ArgStringList& args) {
    // A mistyped type is no crash: it is refused before the reporter is installed, so it
    // leaves no report and no dump.
    CrashType type;
    const bool withType = args.size() == 1 || args.size() == 2;
    if (withType && !type.FromString(args[0], false)) {
        std::cout << "unknown crash type '" << args[0] << "'\n\n";
        Crasher crasher;
        crasher.AddMsgThread();
        PrintUsage(crasher);
        return -1;
    }

    CrashReporter::HookParams params;
    params.m_reportFolder =
        AppUtils::AppendBuildInfoFolder(AppUtils::CrashReportsFolder(Platform::GetLocalAppDataDir())).wstring();
    // The reporter's own filter, so that faults and uncaught exceptions leave reports too.
    params.m_mode = CrashReporter::WinHookMode::Internal;
    CrashReporter::InstallHook(params);

    Crasher crasher;
    crasher.AddMsgThread();
    if (withType) {
        crasher.Crash(args.size() == 2 ? args[1] : std::string(), type);
        return 0;
    }
    PrintUsage(crasher);
    return -1;
}

const Utils::DelayInit::Functor g_crasherEntry = Utils::AppEntry::RegisterItem("CrasherEntry", RunCrasherEntry, true);

}  // namespace

}  // namespace CrashReporterTestUtils
