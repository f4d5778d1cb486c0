// The program the start-up tests run from a folder of their own: the product's program
// entry with an "app" run mode that sets the application frame up and reports on it.
// Its arguments (the default run mode gets them all):
//   early=<text>  log <text> before the set-up exists
//   frame         the server order: AppSetupInit, the abnormal-exit record, ErrHandlingSetup
//   debug-log     switch the log to full levels and a plain file after the set-up
//   log=<text>    log <text> after the set-up (and the switch)
//   halt          end through the fatal stop after the set-up
//   again         ask for the set-up a second time (after a failed first request)
//   wait-stdin    wait until standard input ends before returning

#include <iostream>
#include <string>

#include "AppStart/ProgramEntry.h"
#include "AppUtils/AppSetupInstance.h"
#include "AppUtils/DebugMode.h"
#include "AppUtils/ErrHandlingSetup.h"
#include "AppUtils/LogAbnormalExit.h"
#include "AppUtils/LogSetup.h"
#include "ESS/Assert.h"
#include "ObLogV2/ObLogNodeV2.h"
#include "ObLogV2/ObLogRootV2.h"
#include "Utils/AppEntry.h"

namespace {

bool Has(const Utils::ArgStringList& args, const std::string& arg) {
    for (const std::string& one : args) {
        if (one == arg) return true;
    }
    return false;
}

void LogEach(const Utils::ArgStringList& args, const std::string& prefix) {
    for (const std::string& one : args) {
        if (one.rfind(prefix, 0) == 0) ObLog::Root().Add(ObLogV2::TagInfo(), "{}", one.substr(prefix.size()));
    }
}

// The record lives until the process ends, as the server entry object keeps it; a global
// pointer keeps it reachable (a function-local constant can be optimised away, and leak
// checkers then report the object).
AppUtils::LogAbnormalExit* g_abnormalExitRecord = nullptr;

void SetUp(const Utils::ArgStringList& args) {
    if (!Has(args, "frame")) {
        static_cast<void>(AppUtils::AppSetupInstance());
        return;
    }
    static_cast<void>(AppUtils::AppSetupInit({}));
    if (g_abnormalExitRecord == nullptr)
        g_abnormalExitRecord = new AppUtils::LogAbnormalExit("last_abnormal_exit.txt");
    AppUtils::ErrHandlingSetup(AppUtils::AppConfigInstance());
}

int ProbeApp(const Utils::ArgStringList& args) {
    LogEach(args, "early=");
    if (Has(args, "again")) {
        try {
            SetUp(args);
        } catch (const AppUtils::AppSetupError&) {
            std::cout << "first request failed" << std::endl;
        }
    }
    SetUp(args);
    if (Has(args, "debug-log")) AppUtils::EnableLogDebugMode();
    LogEach(args, "log=");
    if (Has(args, "halt")) ESS_HALT("probe stop");
    const AppUtils::AppSetup& setup = *AppUtils::AppSetupInstance();
    std::cout << "DebugMode=" << AppUtils::IsDebugMode() << "\nModuleDebug=" << setup.m_profile.m_moduleDebug
              << "\nLevel8=" << ObLog::Root().Active(8) << "\nLevel16=" << ObLog::Root().Active(16)
              << "\nLevel17=" << ObLog::Root().Active(17)
              << "\nLogFolder=" << AppUtils::GetLogFolder().string() << "\nLogFile=" << setup.m_logSetup.m_logFile.string()
              << std::endl;
    if (Has(args, "wait-stdin")) {
        // The log outputs' own threads finish their work meanwhile.
        std::string ignored;
        while (std::getline(std::cin, ignored)) {
        }
    }
    return 0;
}

const Utils::DelayInit::Functor g_app = Utils::AppEntry::RegisterItem("app", ProbeApp, true);

}  // namespace

int main(int argc, char* argv[]) { return AppStart::ProgramEntry(argc, argv); }
