#pragma once

// What the channel leg tells its owner (the hub): the transport's state record after each
// change, and every packet received from the far side. Called on the hub's thread.

#include "MbProtocol/MbPacket.h"
#include "MediaBridgeControl/MbcTransport.h"
#include "Utils/IBasicInterface.h"

namespace VelorinVdi::Common {

class IVdiLegEvents : public Utils::IBasicInterface {
public:
    virtual void VchState(const MediaBridgeControl::TranspStateInfo& info) = 0;
    virtual void VchPack(const MbProtocol::Packet& packet) = 0;
    // The link's sends have backed up (full) or drained: the hub pauses what feeds it.
    virtual void VchBacklog(bool /*full*/) {}
};

}  // namespace VelorinVdi::Common
