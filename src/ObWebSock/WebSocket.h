#pragma once

// One WebSocket connection for an owner on a message thread: a client made from options,
// or the server side of a connection a WebSocketSrv accepted. Construct, use and destroy
// it on the owner's thread; the owner's callbacks run there too. Destroying it closes the
// connection (no callback arrives once destruction has begun). The connection's I/O runs on
// the owner's thread too (its own I/O context), so a send starts where it is made and a
// completion is handled where it lands; the owner still gets each event as a message of
// its own, in order. There each message is read only once the owner has handled the one
// before: a peer that sends faster than the owner handles waits in its own socket, held
// back by TCP, instead of filling the owner's queue.
//
// Usage (in a message object that implements IWebSockEvents):
//     m_socket = std::make_unique<ObWebSock::WebSocket>(*this, ObWebSock::WebSockOptions(port));
//     void WsOnConnected(WebSocket& s) override { s.Send(ObWebSock::WsData(L"hello")); }

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ObWebSock/ReadBudget.h"
#include "ObWebSock/SockAddrInfo.h"
#include "ObWebSock/WebSockHandle.h"
#include "ObWebSock/WebSockOptions.h"
#include "ObWebSock/HandledProof.h"
#include "ObWebSock/WsData.h"
#include "ObWebSock/WsError.h"
#include "ObWebSock/details/WebSockLog.h"
#include "ObWebSock/details/WsEvent.h"
#include "Utils/CrossThreadRef.h"
#include "Utils/IBasicInterface.h"
#include "iCore/MsgObject.h"

namespace ObWebSock {

class WebSocket;
namespace details {
class IWsSocket;
}  // namespace details

class IWebSockEvents : public Utils::IBasicInterface {
public:
    virtual void WsOnConnected(WebSocket& socket) = 0;
    virtual void WsOnData(WebSocket& socket, const WsData& data) = 0;
    virtual void WsOnError(WebSocket& socket, const WsError& error) = 0;
    // The messages waiting to be written reached the high-water mark (full), or drained to
    // the low-water mark: an owner that feeds the connection from elsewhere pauses that
    // feeder meanwhile. Sends are still taken while full.
    virtual void WsOnBacklog(WebSocket& /*socket*/, bool /*full*/) {}
    // The connection failed with these messages taken but not written whole, in the order
    // sent: an owner that must not lose them sends them again elsewhere. They come just
    // before the failure's WsOnError; a send that met the failure before the owner heard of
    // it comes back after it, alone. A message written whole just before the peer died may
    // be lost unseen inside the peer's socket, unless reads are tracked (TrackPeerReads).
    virtual void WsOnUnsent(WebSocket& /*socket*/, const std::vector<WsData>& /*data*/) {}
    // The connection failed, and these messages, written whole, may not have been handled by
    // the peer (see TrackPeerReads), in the order sent: they come just before WsOnUnsent.
    virtual void WsOnUnread(WebSocket& /*socket*/, const std::vector<WsData>& /*data*/) {}
};

class WebSocket : public iCore::MsgObject {
public:
    // sClosing: a close frame is on its way (CloseWithFrame); the end comes as an error.
    enum State : int { sConnecting = 0, sConnected = 1, sDisconnected = 2, sClosing = 3 };

    // The owner must outlive the endpoint. Both return once the connection's engine is made
    // (at once for a client; for an accepted connection, by the thread its server runs on).
    WebSocket(IWebSockEvents& owner, const WebSockOptions& options);
    WebSocket(IWebSockEvents& owner, WebSockHandle& handle);
    ~WebSocket() override;

    WebSocket(const WebSocket&) = delete;
    WebSocket& operator=(const WebSocket&) = delete;

    // Connected: the message is written, or queued behind the write in flight. Otherwise the owner gets one
    // "CannotSendInTheStateError" per refused send (the state does not change).
    void Send(const WsData& data);
    // The same, and onWritten runs on the owner's thread once this message has been written
    // out; never for one the connection does not write (refused, or handed back at its
    // failure). An owner that waits for a few of its messages pays nothing for the others.
    // Not beside ReportWrites.
    void SendTellingWritten(const WsData& data, std::function<void()> onWritten);
    // The messages waiting to be written are at the high-water mark now, as WsOnBacklog will
    // tell in a message of its own: where the connection's I/O runs on the owner's thread
    // this is the engine's state at this moment, so a feeder that asks after each send can
    // stop before it overruns the queue; elsewhere it is the last state WsOnBacklog told.
    bool BacklogFull() const;
    int GetState() const { return m_state; }
    // An owner that keeps its own queue learns when each message it sent has been written
    // out: onWritten runs on the owner's thread once per message, in the order of the sends.
    // Set it (non-empty) before the first Send, once.
    void ReportWrites(const std::function<void()>& onWritten);
    // From now on each message written whole is kept until the peer has read it out of its
    // socket (the kernel's counts, for a peer on this host) and has sent a message after, or
    // has closed the connection with a close frame: a peer that dies or fails first has the
    // messages it may not have handled reported to the owner (WsOnUnread) instead of losing
    // them unseen. A peer that answered one message after reading the next counts as having
    // handled both (read before its message was handed to the owner, or, on the owner's own
    // thread, within the thread's turn that read it). A write costs nothing more (the
    // socket counts what it wrote); the messages from the peer read in one turn of the
    // thread cost one look-up in the kernel while messages are kept. A peer on another host
    // is never seen to read: its last messages, up to a bound, are reported. A peer that
    // reads ahead of what it handles needs HandledProof::OwnerTells.
    void TrackPeerReads(HandledProof proof = HandledProof::ReadThenWrote);
    // The largest message accepted from now on (a connection starts with its options' or its
    // server's m_readMessageMax): a frame whose header announces more closes the connection
    // before its payload is read. A frame whose header was read already keeps the limit it
    // was read with.
    void SetReadMessageMax(std::size_t bytes);
    // Stops (true) or resumes (false) reading from the peer, so that a peer that sends on
    // is slowed down by its own full socket; kept until changed, from the connection on.
    void HoldReading(bool hold);
    // From now on what the connection reads is charged to the budget, piece by piece, and
    // each message received holds its bytes' charge until its last copy is gone (text
    // messages; a binary one's ends once read): past the budget's limit nothing more is read
    // until its bytes drain (ReadBudget). Empty: no budget.
    void ChargeReadsTo(const std::shared_ptr<ReadBudget>& budget);
    // Closes the connection now and ends its events; the endpoint stays, disconnected
    // (sends are refused as above). Never from inside this endpoint's own callbacks.
    void Close();
    // Connected: ends the connection the polite way, with a close frame that gives the peer
    // the code and the reason, sent behind the messages already queued. Sends are refused
    // from now on; the owner hears the end as an error once the peer has answered, or when
    // the closing handshake's time-out of an accepted connection has passed (a client's
    // waits for its peer). Otherwise nothing happens.
    void CloseWithFrame(std::uint16_t code, const std::string& reason);
    // Connected or closing: the owner waits no longer for the peer, and the connection fails
    // now as if the peer had gone. The owner hears it as a failure whose text is why, after
    // the messages the peer was not seen to handle (WsOnUnread, where reads are tracked) and
    // those not written (WsOnUnsent). Otherwise nothing happens.
    void GiveUp(const std::wstring& why);
    // Both ends once connected; empty before.
    std::optional<SockAddrInfo> GetAddrInfo() const { return m_addrInfo; }

    void OnEvent(const details::WsEvent& event);

private:
    struct EngineAccess;

    explicit WebSocket(IWebSockEvents& owner, const char* logName);
    details::WsEventRef MakeEventRef();
    // Connected, with an engine to take a message.
    bool CanSend() const;
    // The message to the engine by one of its send calls.
    void SendBy(void (details::IWsSocket::*send)(const WsData&), const WsData& data);

    details::WebSockLog m_log;
    std::unique_ptr<EngineAccess> m_engine;
    std::optional<SockAddrInfo> m_addrInfo;
    int m_state = sConnecting;
    IWebSockEvents& m_owner;
    std::function<void()> m_onWritten;
    std::deque<std::function<void()>> m_writtenWaits;  // of SendTellingWritten, in order
    bool m_readHeld = false;
    bool m_backlogToldFull = false;  // as WsOnBacklog last told
    // Expires with the endpoint: an owner may destroy it from inside a callback.
    std::shared_ptr<const bool> m_alive = std::make_shared<const bool>(true);
    std::unique_ptr<Utils::CtRefImpl::CrossThreadRefHost> m_ctHost;
};

}  // namespace ObWebSock
