#pragma once

#include "ObMeta/ObMetaEnum.h"

namespace VdiCommon {

// The result of one write to the channel. The channel transports produce only Failed and
// Ok; the other values belong to the wider write contract.
OBMETA_SMART_ENUM(SendDataRes, Failed = 0, Ok = 1, TryLater = 2, RemoteNotReady = 3);

}  // namespace VdiCommon
