#pragma once

// The per-user server's channel over the virtual channel: the media-bridge-control adapter
// in the server role over the channel's packet transport, with packets of at most 1560
// bytes. Made on the message thread it is given and used there.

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

// The adapter without a look at the session (the throughput tool's server side).
std::unique_ptr<MediaBridgeControl::IMbcTransp> CreateVdiServerTransp(iCore::MsgThread& thread, ObLogV2::Log& log,
                                                                      MediaBridgeControl::IMbcTranspEvents& events);

// The adapter with the session's description, only in a session the channel can serve;
// otherwise a result with neither.
VelorinVdi::Common::TranspResult CreateCheckedVdiServerTransp(iCore::MsgThread& thread, ObLogV2::Log& log,
                                                              MediaBridgeControl::IMbcTranspEvents& events);

}  // namespace AppVdi::ServerCommon
