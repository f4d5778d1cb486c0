#include "AppUtils/LogSetupSteps.h"

#include "ObLogV2/DefaultCfg/ObLogDefaultCfg.h"
#include "ObLogV2/ObLogNodeV2.h"
#include "ObLogV2/ObLogRootV2.h"

namespace AppUtils {

std::shared_ptr<ObLogV2::IOutputDevice> MakeUdpOutput(const std::string& text, bool) {
    ObLog::Root().Add(ObLogV2::TagWarning(), "LogToUdp '{}' is ignored: this build has no UDP log output", text);
    return nullptr;
}

void AddUdpDirection(ObLogV2::LogDirections& dirs, const std::shared_ptr<ObLogV2::IOutputDevice>& device) {
    dirs.Add({"udp", ObLogV2::CreateQuickFormatter(), device});
}

}  // namespace AppUtils
