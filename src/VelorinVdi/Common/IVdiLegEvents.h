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
};

}  // namespace VelorinVdi::Common
