#include "AppUtils/LogSetupSteps.h"

#include "ObLogV2/DefaultCfg/ObLogDefaultCfg.h"
#include "ObLogV2/ObLogNodeV2.h"
#include "ObLogV2/ObLogRootV2.h"
#include "ObLogV2/Output/LogUdpOutput.h"

namespace AppUtils {

std::shared_ptr<ObLogV2::IOutputDevice> MakeUdpOutput(const std::string& text, bool anyTarget) {
    std::string address = text;
    bool off = false;
    if (const std::size_t sep = text.find(';'); sep != std::string::npos) {
        address = text.substr(0, sep);
        off = text.substr(sep + 1) == "off";
    }
    // Log lines are plain text: outside debug mode only a loopback target is taken.
    auto device = std::make_shared<ObLogV2::LogUdpOutput>(address, anyTarget);
    if (off) static_cast<void>(device->SetEnabled(false));  // a new output is on: nothing to learn
    if (!device->Refusal().empty()) {
        ObLog::Root().Add(ObLogV2::TagWarning(), "LogToUdp '{}': {}", text, device->Refusal());
    }
    return device;
}

void AddUdpDirection(ObLogV2::LogDirections& dirs, const std::shared_ptr<ObLogV2::IOutputDevice>& device) {
    dirs.Add({"udp", ObLogV2::CreateQuickFormatter(), device});
}

}  // namespace AppUtils
