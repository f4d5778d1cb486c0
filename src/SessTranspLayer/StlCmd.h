#pragma once

#include "ObMeta/ObMetaEnum.h"

namespace SessTranspLayer {

// The command of a session-layer packet; 16 bits on the wire.
OBMETA_SMART_ENUM(StlCmd, cmdConnect, cmdConnected, cmdDisc, cmdDisconnected, cmdPing, cmdPong, cmdData,
                  nonInitialize);

// Why a session ended.
OBMETA_SMART_ENUM(DiscCause, dcTranspErr, dcWrongHeader, dcBadPacket, dcPacketRecvTimeout, dcRspTimeout,
                  dcDiscRemote, dcDiscByUser);

}  // namespace SessTranspLayer
