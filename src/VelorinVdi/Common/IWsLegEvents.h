#pragma once

// What the WebSocket leg tells its owner (the hub): the state of the connection to the
// WebSocket peer, a text the peer sent that could not be parsed, every parsed message, and
// relayed data that could not be delivered.
// Called on the leg's thread.

#include <cstdint>
#include <string>
#include <vector>

#include "ObMeta/ObMetaEnum.h"
#include "Utils/IBasicInterface.h"
#include "VelorinVdi/Ws2VirtCh/Messages.h"

namespace VelorinVdi::Common {

class IWsLegEvents : public Utils::IBasicInterface {
public:
    // ProtoErr is a notice only: the leg's own state stays as it was.
    OBMETA_SMART_ENUM(State, Connected, Disconnected, ProtoErr);

    struct StateInfo {
        State m_state;
        std::wstring m_reason;  // may be empty

        // "Connected", or with a reason "Disconnected('WebSocket error: ...')".
        std::wstring ToString() const;
    };

    virtual void WsState(const StateInfo& info) = 0;
    virtual void WsOnData(const Ws2VirtCh::Message& msg) = 0;
    // The texts for the peer have backed up (full) or drained: the hub pauses what feeds them.
    virtual void WsBacklog(bool /*full*/) {}
    // Far-side data relayed to the peer (named by the ids of the far side's "send"
    // messages) that will never reach it, and why.
    virtual void WsDataRefused(const std::vector<std::int64_t>& /*originIds*/, const std::wstring& /*reason*/) {}
};

}  // namespace VelorinVdi::Common
