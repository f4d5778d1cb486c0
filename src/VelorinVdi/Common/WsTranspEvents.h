#pragma once

#include "Utils/Notification.h"
#include "VelorinVdi/Common/IWsTransp.h"

namespace VelorinVdi::Common {

// The subscriber list of a transport: used on its thread only, so no lock.
using WsTranspNotification =
    Utils::Notification<IWsTransp::Event, Utils::details::NotificationStrategyThreadUnsafe>;

}  // namespace VelorinVdi::Common
