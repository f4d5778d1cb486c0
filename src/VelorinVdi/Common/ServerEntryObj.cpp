#include "VelorinVdi/Common/ServerEntryObj.h"

#include <filesystem>

#include "AppUtils/AppSetupInstance.h"
#include "AppUtils/ErrHandlingSetup.h"
#include "AppUtils/LogAbnormalExit.h"
#include "ESS/Assert.h"
#include "ObLogV2/ObLogNodeV2.h"
#include "ObLogV2/ObLogRootV2.h"
#include "ObNet/NetThread.h"
#include "Platform/ExePath.h"
#include "Utils/StringUtils.h"
#include "VdiCommon/CrashHook.h"

namespace VelorinVdi::Common {

namespace {

bool g_entryInitDone = false;

}  // namespace

ServerEntryObj::ServerEntryObj(const std::wstring& configName) {
    ESS_ASSERT(!g_entryInitDone);
    g_entryInitDone = true;
    AppUtils::AppProfileOverride override;
    if (configName != L"config.ini") {
        const std::filesystem::path folder = Platform::ExeFileNativePath().parent_path();
        override.m_configPath = Utils::Utf8ToWide((folder / Utils::WideToUtf8(configName)).string());
    }
    const AppUtils::AppSetup& setup = AppUtils::AppSetupInit(override);
    // Kept until the process ends, so that it can still write then (held, never destroyed).
    // (volatile: the optimiser would drop a store nobody reads).
    [[maybe_unused]] static const AppUtils::LogAbnormalExit* volatile s_abnormalExit = nullptr;
    s_abnormalExit = new AppUtils::LogAbnormalExit("last_abnormal_exit.txt");
    VdiCommon::InstallCrashHook();
    AppUtils::ErrHandlingSetup(setup.m_config);
}

ServerEntryObj::~ServerEntryObj() {
    ObLog::Root().Add(ObLogV2::TagInfo(), "~EntryOb()");
    // Something still holding the network thread (a log output over UDP) keeps it; it ends
    // with the process then.
    static_cast<void>(ObNet::NetThread::TryDestroy(false));
}

}  // namespace VelorinVdi::Common
