#include "AppUtils/LogSetupSteps.h"

#include "ObLogV2/ObLogNodeV2.h"
#include "ObLogV2/ObLogRootV2.h"

namespace AppUtils {

void AddUdpDirection(ObLogV2::LogDirections&, const std::string& text) {
    ObLog::Root().Add(ObLogV2::TagWarning(), "LogToUdp '{}' is ignored: this build has no UDP log output", text);
}

}  // namespace AppUtils
