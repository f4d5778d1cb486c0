#include "AppVdi/EntrySetup.h"

#include "AppUtils/AppSetupInstance.h"
#include "AppUtils/LogAbnormalExit.h"
#include "ObLogV2/ObLogNodeV2.h"
#include "ObLogV2/ObLogRootV2.h"
#include "ObNet/NetThread.h"

namespace AppVdi {

EntrySetup::EntrySetup(const std::wstring& configName) {
    AppUtils::AppProfileOverride profile;
    profile.m_configPath = configName;
    static_cast<void>(AppUtils::AppSetupInit(profile));
    m_abnormalExit = std::make_unique<AppUtils::LogAbnormalExit>("last_abnormal_exit.txt");
}

EntrySetup::~EntrySetup() {
    ObLog::Instance().RootNode().Add(ObLogV2::TagInfo(), "~EntryOb()");
    // Something still holding the network thread (a log output over UDP) keeps it; it ends
    // with the process then.
    static_cast<void>(ObNet::NetThread::TryDestroy(false));
}

std::optional<int> ParsePort(const std::string& text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 5) return std::nullopt;
    const int port = std::stoi(text);  // at most five digits
    if (port < 1 || port > 65535) return std::nullopt;
    return port;
}

}  // namespace AppVdi
