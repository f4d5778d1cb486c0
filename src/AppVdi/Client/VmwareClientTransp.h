#pragma once

// The remoting stack's virtual-channel client transport, which the endpoint side uses when
// no host address is known. This platform has none: the transport made here reports
// FatalError "Unsupported for Server" once the factory has returned, and nothing else.

#include "VelorinVdi/Common/TranspResult.h"

namespace ObLogV2 {
class Log;
}
namespace MediaBridgeControl {
class IMbcTranspEvents;
}

namespace AppVdi::Client {

VelorinVdi::Common::TranspResult CreateVmwareClientTransp(ObLogV2::Log& log, MediaBridgeControl::IMbcTranspEvents& events);

}  // namespace AppVdi::Client
