// The log set-up (application frame) sits below the sockets: it reaches the UDP output
// through the maker registered here, with every program that links this component.

#include "AppUtils/LogSetupSteps.h"
#include "ObLogUdp/LogUdpOutput.h"

namespace ObLogUdp {

namespace {

std::shared_ptr<ObLogV2::IOutputDevice> MakeOutput(const std::string& address, bool anyTarget, bool enabled,
                                                   std::string* refusal) {
    auto device = std::make_shared<LogUdpOutput>(address, anyTarget);
    if (!enabled) static_cast<void>(device->SetEnabled(false));  // a new output is on: nothing to learn
    *refusal = device->Refusal();
    return device;
}

[[maybe_unused]] const bool g_registered = (AppUtils::SetUdpOutputMaker(&MakeOutput), true);

}  // namespace

}  // namespace ObLogUdp
