#pragma once

// One accepted WebSocket whose owner is not decided yet. The listener (WsServer) hands it
// over once its upgrade is done; the owner may first look at the peer (who is calling?)
// and attaches itself with ForwardTo when ready. Frames that arrive before then are held,
// at most c_maxHeldFrames; one more closes the connection (a peer that floods before it is
// known gets no buffer); an owner that expects bursts right after the handshake (the
// desktop application's) raises the bound with SetHoldLimits. After ForwardTo the held frames
// reach the owner in order, one per message, and later frames queue behind them; so does the
// connection's end (its error), should it come before ForwardTo: a caller that leaves at once
// is told of, never lost.
// A message object: made, used and destroyed on its thread; the owner must live there too.
//
// Usage (in an owner that implements ObWebSock::IWebSockEvents):
//     void OnSocket(std::unique_ptr<SockWrapper>&& s) {
//         Identify(s->Socket().GetAddrInfo());
//         s->ForwardTo(*this);
//         m_sockets.push_back(std::move(s));
//     }

#include <cstddef>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include <boost/function.hpp>

#include "ObWebSock/WebSocket.h"
#include "iCore/MsgObject.h"

namespace ObLogV2 {
class Log;
}

namespace AppVdi::WinService {

class SockWrapper : public iCore::MsgObject, public ObWebSock::IWebSockEvents {
public:
    static constexpr std::size_t c_maxHeldFrames = 16;
    struct HoldLimits {
        std::size_t m_frames;
        std::size_t m_bytes;  // a text counted as four bytes a character, the most UTF-8 needs
    };
    static constexpr HoldLimits c_defaultHold{c_maxHeldFrames, std::numeric_limits<std::size_t>::max()};
    using ConnectedFn = boost::function<void(SockWrapper&)>;

    // connectedFn (non-empty) runs once, when the connection is up; failedFn (may be empty)
    // once, instead, when it fails before. log: any node of the log tree whose root takes this
    // wrapper's traces.
    SockWrapper(ObWebSock::WebSockHandle& handle, const ConnectedFn& connectedFn, const ObLogV2::Log& log,
                const ConnectedFn& failedFn = {});
    ~SockWrapper() override;
    SockWrapper(const SockWrapper&) = delete;
    SockWrapper& operator=(const SockWrapper&) = delete;

    ObWebSock::WebSocket& Socket() { return *m_socket; }
    // The peer's port, -1 before the connection is up.
    int PeerPort() const;
    // Attaches the owner (once); held frames follow as messages. The owner gets WsOnData,
    // WsOnError, WsOnUnsent and WsOnUnread with Socket(), never WsOnConnected.
    void ForwardTo(ObWebSock::IWebSockEvents& events);
    std::size_t HeldFrames() const { return m_recvBuffer.size(); }
    // Before the first frame comes.
    void SetHoldLimits(const HoldLimits& limits) { m_limits = limits; }

    // ObWebSock::IWebSockEvents, from the socket.
    void WsOnConnected(ObWebSock::WebSocket& socket) override;
    void WsOnData(ObWebSock::WebSocket& socket, const ObWebSock::WsData& data) override;
    void WsOnError(ObWebSock::WebSocket& socket, const ObWebSock::WsError& error) override;
    // What the owner sent and the connection did not deliver: only an attached owner sends.
    void WsOnUnsent(ObWebSock::WebSocket& socket, const std::vector<ObWebSock::WsData>& data) override;
    void WsOnUnread(ObWebSock::WebSocket& socket, const std::vector<ObWebSock::WsData>& data) override;

private:
    void UnrollRecvBuffer();
    void CloseFlooded();

    const ObLogV2::Log& m_rootLog;
    std::unique_ptr<ObWebSock::WebSocket> m_socket;
    ConnectedFn m_connectedFn;
    ConnectedFn m_failedFn;
    ObWebSock::IWebSockEvents* m_pEvents = nullptr;
    std::deque<ObWebSock::WsData> m_recvBuffer;
    HoldLimits m_limits = c_defaultHold;
    std::size_t m_heldBytes = 0;
    bool m_flooded = false;       // closed for one frame too many
    bool m_closeReported = false;  // the owner has had that error
    std::optional<ObWebSock::WsError> m_heldError;  // came before the owner, or before held frames went
};

}  // namespace AppVdi::WinService
