#pragma once

// What the channel leg tells its owner (the hub): the transport's state record after each
// change, and every packet received from the far side. Called on the hub's thread.

#include <cstdint>
#include <string>
#include <vector>

#include "MbProtocol/MbPacket.h"
#include "MediaBridgeControl/MbcTransport.h"
#include "Utils/IBasicInterface.h"

namespace VelorinVdi::Common {

// A Data record received from the far side: its connection of the link and its number there.
struct ReceivedData {
    std::uint64_t m_connection = 0;
    std::uint64_t m_number = 0;  // 0: none
};

class IVdiLegEvents : public Utils::IBasicInterface {
public:
    virtual void VchState(const MediaBridgeControl::TranspStateInfo& info) = 0;
    virtual void VchPack(const MbProtocol::Packet& packet) = 0;
    // The link's sends have backed up (full) or drained: the hub pauses what feeds it.
    virtual void VchBacklog(bool /*full*/) {}
    // The connection ended before the far side counted these Data records (their ids, in
    // the order written) as taken: it may not have handled them. Comes before the state.
    virtual void VchDataLost(const std::vector<std::int64_t>& /*ids*/, const std::wstring& /*reason*/) {}
    // The connection numbered so ended, and its far side answers, as possibly not handled,
    // every Data record of it not counted taken yet: those still held must never be
    // delivered (ReceivedData). Comes before the state.
    virtual void VchUncountedAnswered(std::uint64_t /*connection*/) {}
};

}  // namespace VelorinVdi::Common
