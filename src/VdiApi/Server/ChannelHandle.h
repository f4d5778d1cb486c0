#pragma once

// The server end of the virtual channel: opens the dynamic channel, else the static one
// (as the channel modes allow), through the bridge shim, and serves it as a
// VdiCommon::IChannelHandle on the calling thread. Session changes reach that thread's
// message queue; an empty read looks at them.

#include <memory>
#include <string>

#include "VdiCommon/VdiServer.h"

namespace ObLogV2 {
class Log;
}

namespace VdiApi::Server {

// Null when no channel could be opened now ("Cannot open handle, {}" is logged once per new
// error code of the calling thread's opens).
std::unique_ptr<VdiCommon::IChannelHandle> CreateChannelHandle(ObLogV2::Log& log);

struct ChannelModes;
// The same with given channel modes in place of the process's.
std::unique_ptr<VdiCommon::IChannelHandle> CreateChannelHandle(ObLogV2::Log& log, const ChannelModes& modes);

class OpenBackoff;
// The same, with failing opens spaced out by backoff when a loaded library serves the
// channel (the calls above use one of the calling thread's); null without a try while it
// is not due. Opens of our own channel sockets never wait: a failing one costs nothing. The
// backoff also holds which failure was logged last, and counts the library's dynamic opens
// given up late: past their most, only the static channel is tried.
std::unique_ptr<VdiCommon::IChannelHandle> CreateChannelHandle(ObLogV2::Log& log, const ChannelModes& modes,
                                                               OpenBackoff& backoff);

// Why no channel may come for now, for the application: non-empty while the last failed open
// through a library found dynamic opens stopped (their backoff's late count is full) and
// allowed by the modes. Any thread.
std::wstring DynamicOpensStoppedNote();

}  // namespace VdiApi::Server
