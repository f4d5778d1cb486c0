#pragma once

// The per-user server's channel over the virtual channel: the channel server's adapter
// (VdiApi::Server::CreateMbcTransport, channel-sized packets), made only in a session the
// channel can serve. Made on the message thread it is given and used there.

#include <memory>

#include "VelorinVdi/Common/TranspResult.h"

namespace iCore {
class MsgThread;
}
namespace ObLogV2 {
class Log;
}
namespace MediaBridgeControl {
class IMbcTransp;
class IMbcTranspEvents;
}  // namespace MediaBridgeControl

namespace AppVdi::ServerCommon {

// The adapter with the session's description, only in a session the channel can serve;
// otherwise a result with neither.
VelorinVdi::Common::TranspResult CreateCheckedVdiServerTransp(iCore::MsgThread& thread, ObLogV2::Log& log,
                                                              MediaBridgeControl::IMbcTranspEvents& events);

}  // namespace AppVdi::ServerCommon
