#pragma once

// The byte link to the endpoint side of the media bridge. The user sends through
// IMbcTransp and hears of received bytes and state changes through IMbcTranspEvents; it
// does not know which link (channel adapter, TCP client, TCP server) it holds.
// A transport is a message object: every call and every event on its thread. A state change
// carries no data: the user reads the new record with GetTranspInfo. A change caused while
// the transport is being built is posted, so it arrives after the factory has returned.
//
// Usage (in an IMbcTranspEvents on the transport's thread):
//     void OnStateChanged() override {
//         if (m_transp->GetTranspInfo().m_state == MediaBridgeControl::TranspState::Connected) ...
//     }

#include <string>

#include "ObMeta/ObMetaEnum.h"
#include "Utils/ByteArray.h"
#include "Utils/IBasicInterface.h"

namespace MediaBridgeControl {

// Disconnected: may come up again; FatalError: does not come up again by itself.
OBMETA_SMART_ENUM(TranspState, Disconnected = 0, Connected = 1, FatalError = 2);

struct TranspStateInfo {
    TranspState m_state;       // Disconnected by default
    std::wstring m_text;       // reason or description; may be empty
    std::wstring m_statistics; // empty when the transport keeps none

    // The state's name, then " <text>" when the text is neither empty nor the name itself.
    std::wstring ToString() const;
};

// Virtual bases: implementations are message objects, which have this base too.
class IMbcTranspEvents : public virtual Utils::IVirtualDestroy {
public:
    // The state record changed (read it with GetTranspInfo).
    virtual void OnStateChanged() = 0;
    // Bytes from the peer; what one call carries depends on the link, so the user
    // reassembles its packets from the stream.
    virtual void OnRecvData(const Utils::ByteArray& data) = 0;
    // The bytes waiting to be sent reached the link's high-water mark (full), or the link
    // has taken them (not full): a user that feeds the link from elsewhere pauses meanwhile.
    // Sends are still taken while full. A link that does not tell stays "not full".
    virtual void OnSendBacklog(bool /*full*/) {}
};

class IMbcTransp : public virtual Utils::IVirtualDestroy {
public:
    // Destruction ends the link and tells the user nothing.

    // Queued for the peer; outside Connected the bytes are dropped with a warning.
    virtual void SendData(const Utils::ByteArray& data) = 0;
    virtual TranspStateInfo GetTranspInfo() = 0;
    // Ends the current link; with restart the link comes up again where the transport can.
    // The change is reported through OnStateChanged.
    virtual void Disconnect(bool restart) = 0;
    // Stops (true) or resumes (false) handing received bytes to the user and reading them
    // from the peer, which is then slowed down by the link; kept until changed. A link
    // that cannot hold its reading ignores it.
    virtual void HoldReceive(bool /*hold*/) {}
    // Why the link may not come up for now, when the transport knows more than its state
    // says (its channel's opens have stopped, say); empty otherwise.
    virtual std::wstring WhyNoLink() { return {}; }
};

}  // namespace MediaBridgeControl
