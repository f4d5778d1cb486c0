#include "MediaBridgeControl/MbcTcpTransp.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <boost/make_shared.hpp>

#include "ESS/Assert.h"
#include "ObLogV2/ObLogNodeV2.h"
#include "ObLogV2/ObLogTagV2.h"
#include "ObNet/HostAddr.h"
#include "ObNet/SocketRecords.h"
#include "ObNet/TcpSocket.h"
#include "ObNet/TcpSocketServer.h"
#include "Utils/SafeRef.h"
#include "iCore/MsgObject.h"
#include "iCore/MsgThreadRegistry.h"
#include "iCore/OffThreadCheck.h"

namespace MediaBridgeControl {

namespace {

using ObLogV2::TagInfo;
using ObLogV2::TagWarning;

// Unsent bytes at which the user hears of a backlog; it has drained once the socket has
// taken them all. Far below the socket's own bound (ObNet::TcpSocket::c_maxQueuedBytes),
// which fails the connection.
constexpr std::size_t c_sendHighWater = 1024 * 1024;
// Received bytes kept for a user that holds receiving, past which a read step ends even when
// the link's peer has not been seen to send again. A step normally takes what opens the
// socket's window again (some hundreds of kilobytes).
constexpr std::size_t c_maxStepHeldBytes = 8 * 1024 * 1024;

const Utils::ByteArray& DisconnectCommand() {
    static const Utils::ByteArray command{std::string(c_tcpDisconnectCommand)};
    return command;
}

std::unique_ptr<ObLogV2::Log> ChildLog(ObLogV2::Log& parent, const char* name) {
    return std::make_unique<ObLogV2::Log>(parent, name, ObLogV2::CtorMode::Unique, ObLogV2::ChildrenDetach::Forbid);
}

class TranspTcp : public iCore::MsgObject, public IMbcTransp, public ObNet::ITcpSocketToUser {
public:
    // An accepted socket (connected) logs on its server's node; a client has a node of its own.
    TranspTcp(ObLogV2::Log& log, std::unique_ptr<ObLogV2::Log> ownLog, boost::shared_ptr<ObNet::TcpSocket> socket,
              IMbcTranspEvents& user, bool connected, const TcpLinkOptions& options)
        : iCore::MsgObject(NotOwned), m_ownLog(std::move(ownLog)), m_log(log), m_socket(std::move(socket)),
          m_user(user), m_stallLimitMs(static_cast<int>(options.m_stallLimit.count())) {
        m_socket->SetUser(Utils::SafeRef<ObNet::ITcpSocketToUser>(this));
        if (connected) OnConnected(false);
        m_log.Add(TagInfo(), "Socket binded");
    }

    static std::unique_ptr<TranspTcp> MakeClient(ObLogV2::Log& parent, const ObNet::HostAddr& server,
                                                 IMbcTranspEvents& user, const TcpLinkOptions& options) {
        // Its I/O on this thread: the link's bytes are handled where they arrive.
        auto socket = boost::make_shared<ObNet::TcpSocket>(
            iCore::CurrentMsgThread(), Utils::SafeRef<ObNet::ITcpSocketToUser>(), ObNet::IoOn::OwnerThread);
        auto ownLog = ChildLog(parent, "MbcTcpTransp");
        ObLogV2::Log& log = *ownLog;
        auto transp = std::make_unique<TranspTcp>(log, std::move(ownLog), socket, user, false, options);
        if (options.m_reconnect) transp->m_reconnectTo = server;
        socket->ConnectToHost(server);
        log.Add(TagInfo(), "Socket created");
        return transp;
    }

    void SendData(const Utils::ByteArray& data) override {
        // The socket may have ended with its report still queued behind this call: the
        // bytes go the way of any sent after the end, and the end follows as usual.
        if (m_info.m_state != TranspState::Connected || !m_socket || !m_socket->IsConnected()) {
            m_log.Add(TagWarning(), "send data ignored due to state!");
            return;
        }
        m_socket->SendData(data);
        if (m_stallLimitMs > 0 && !m_stallCheckArmed) ArmStallCheck();
        if (!m_sendFull && m_socket->SendBacklog() >= c_sendHighWater) {
            m_sendFull = true;
            m_user.OnSendBacklog(true);
        }
    }

    TranspStateInfo GetTranspInfo() override { return m_info; }

    // The user gets nothing while it holds, however long, and after a hold it gets what
    // waits here first. While it holds the link is read only as much as keeps its peer from
    // taking this side for stalled (ReadStep).
    void HoldReceive(bool hold) override {
        if (hold == m_receiveHeld) return;
        m_receiveHeld = hold;
        m_readStep = false;
        UpdateReading();
        // What arrived meanwhile follows from the queue, not inside the user's call.
        if (!hold && !m_held.empty()) PostLambda([this] { DeliverHeld(); });
    }

    void Disconnect(bool restart) override {
        if (!m_socket) return;
        if (restart) m_log.Add(TagWarning(), "Restart isn`t supported");
        m_reconnectTo.reset();
        if (m_socket->IsConnected()) {
            m_log.Add(TagInfo(), "Send TcpTranspCmd disconnect {}", false);
            m_socket->SendData(DisconnectCommand());
            return;
        }
        m_socket.reset();
        ReleaseSendBacklog();
        m_info = {TranspState::Disconnected, L"Disconnected by user", L""};
    }

private:
    // The link is read while the user takes what comes (what it reads meanwhile queues
    // behind what waits here: a user whose own peer drains slowly must not hold the far side
    // back for that long), and during a read step.
    void UpdateReading() { ReadLink(m_readStep || !m_receiveHeld); }

    // force: at a connection's end, for the next one (the socket keeps its hold across them).
    void ReadLink(bool read, bool force = false) {
        if (read == m_linkRead && !force) return;
        m_linkRead = read;
        ++m_holdCount;  // a step armed while the link was held earlier belongs to no hold now
        if (m_socket) m_socket->HoldReading(!read);
        if (!read && m_stallLimitMs > 0) ArmReadStep();
    }

    // The peer's stall clock starts no sooner than our reading stops, and its check cuts
    // only after a whole limit without progress: reading that stops for a fifth of the limit
    // (at most 2 s) less than it is never taken for a stall, however late our timer runs on
    // a busy thread.
    int HoldLimitMs() const { return std::max(m_stallLimitMs - std::min(m_stallLimitMs / 5, 2000), 1); }

    void ArmReadStep() {
        RunDelayed([this, hold = m_holdCount] { ReadStep(hold); }, HoldLimitMs(), false);
    }

    // The link has been held for HoldLimitMs: it is read until its peer has been seen to
    // send more (our kernel received bytes past what it held at the step's start, so the
    // peer's count of what we took moved on), then held again for as long. What is read
    // waits here for the user, who takes it only as fast as its own peer drains: a user
    // whose peer stalls for less than the limit gets it all, and this side's reading never
    // outruns that peer. A step ends as well once c_maxStepHeldBytes are kept, so that a
    // user that takes next to nothing for long does not make this side keep without bound.
    void ReadStep(std::uint64_t hold) {
        if (m_linkRead || hold != m_holdCount || !m_socket) return;
        m_receivedAtStep = m_socket->BytesReceived();
        if (!m_receivedAtStep) {  // no connection now: the next one may need a step
            ArmReadStep();
            return;
        }
        m_log.Add(TagInfo(), "receiving was held for {} ms: the link is read until its peer sends again ({} bytes kept "
                  "for the user)", HoldLimitMs(), m_heldBytes);
        m_readStep = true;
        UpdateReading();
    }

    void EndReadStepOnceThePeerSent() {
        const std::optional<std::uint64_t> received = m_socket ? m_socket->BytesReceived() : std::nullopt;
        const bool peerSent = received && *received > m_receivedAtStep.value_or(0);
        if (!peerSent && m_heldBytes < c_maxStepHeldBytes) return;
        m_readStep = false;
        UpdateReading();
    }

    // Armed by a send while none is armed; kept from the kernel's count of what the peer has
    // taken at each arming.
    void ArmStallCheck() {
        m_stallCheckArmed = true;
        const auto state = m_socket ? m_socket->SendProgress() : std::nullopt;
        m_acknowledgedAtArm = state ? std::optional<std::uint64_t>(state->m_acknowledged) : std::nullopt;
        RunDelayed([this, connection = m_connection] { CheckStall(connection); }, m_stallLimitMs, false);
    }

    // As for a WebSocket peer: the peer stalls only if it has taken nothing since the check was
    // armed while our socket held bytes for it that its window had no room for.
    void CheckStall(std::uint64_t connection) {
        m_stallCheckArmed = false;
        if (connection != m_connection || !m_socket || !m_socket->IsConnected()) return;
        const auto state = m_socket->SendProgress();
        const bool waiting = m_socket->SendBacklog() > 0 || !state || state->m_waiting > 0;
        if (!waiting) return;  // the next send arms it again
        if (!state || state->m_acknowledged != m_acknowledgedAtArm ||
            (state->m_waiting == state->m_notSent && state->m_notSent <= state->m_peerWindow)) {
            return ArmStallCheck();
        }
        const std::wstring text =
            L"The peer has read nothing for " + std::to_wstring(m_stallLimitMs) + L" ms: the connection is closed";
        m_log.Add(TagWarning(), L"{} ({} bytes in the socket, {} not sent, window {}; {} not written yet)", text,
                  state->m_waiting, state->m_notSent, state->m_peerWindow, m_socket->SendBacklog());
        m_socket->Disconnect();  // no event of this connection follows
        EndConnection(text);
    }

    void OnConnected(bool logIt) {
        if (logIt) m_log.Add(TagInfo(), "connected");
        m_reconnectMs = TcpLinkOptions::c_firstReconnectMs;
        ++m_connection;
        m_info = {TranspState::Connected, L"", L""};
        PostLambda([this] { m_user.OnStateChanged(); });
    }

    void Connected(const ObNet::SocketIdBase*) override { OnConnected(true); }

    // Data and errors take the same road through the queue, so bytes that arrived before
    // the connection ended reach the user before the end does.
    void ReceiveData(boost::shared_ptr<ObNet::SocketData> data) override {
        PostLambda([this, data] { OnData(data); });
    }

    void Error(boost::shared_ptr<ObNet::SocketError> error) override {
        PostLambda([this, error] { OnError(error->m_text); });
    }

    void DataSent(const ObNet::SocketIdBase*) override {
        if (m_socket && m_socket->SendBacklog() == 0) ReleaseSendBacklog();
    }

    void ReleaseSendBacklog() {
        if (!m_sendFull) return;
        m_sendFull = false;
        m_user.OnSendBacklog(false);
    }

    // While the user holds receiving, the reads that were under way wait here, in order.
    void OnData(const boost::shared_ptr<ObNet::SocketData>& data) {
        if (m_receiveHeld || !m_held.empty()) {
            m_heldBytes += data->m_data.Size();
            m_held.push_back(data);
            if (m_readStep) EndReadStepOnceThePeerSent();
            return;
        }
        Deliver(data->m_data);
    }

    // evenIfHeld: at the link's end, where a hold the user asks on the way changes nothing.
    void DeliverHeld(bool evenIfHeld = false) {
        while ((evenIfHeld || !m_receiveHeld) && !m_held.empty()) {
            const boost::shared_ptr<ObNet::SocketData> data = std::move(m_held.front());
            m_held.pop_front();
            m_heldBytes -= data->m_data.Size();
            Deliver(data->m_data);
        }
        if (!evenIfHeld) UpdateReading();
    }

    void Deliver(const Utils::ByteArray& data) {
        if (data == DisconnectCommand()) {
            m_log.Add(TagInfo(), "On TcpTranspCmd disconnect. Reset socket..");
            m_info = {TranspState::Disconnected, L"Disconnected by TcpTranspCmd from remote side", L""};
            m_socket.reset();
            ReleaseSendBacklog();
            m_user.OnStateChanged();
            return;
        }
        if (m_info.m_state == TranspState::Connected) {
            m_user.OnRecvData(data);
            return;
        }
        m_log.Add(TagWarning(), "ReceiveData after disconnect");
    }

    void OnError(const std::wstring& errorText) { EndConnection(L"sock error: " + errorText); }

    void EndConnection(const std::wstring& text) {
        if (!m_socket) return;  // dropped since: the end is already told
        ++m_connection;
        // The bytes that came before the end reach the user before it, held or not (also
        // when the user holds again while they do): the link is gone, nothing more follows them.
        m_readStep = false;
        DeliverHeld(true);
        if (!m_socket) return;
        // A hold the user keeps holds the next connection as well, read in steps anew.
        ReadLink(!m_receiveHeld, true);
        ReleaseSendBacklog();
        m_log.Add(TagInfo(), text.c_str());
        const bool wasConnected = m_info.m_state == TranspState::Connected;
        m_info = {m_reconnectTo ? TranspState::Disconnected : TranspState::FatalError, text, L""};
        if (m_reconnectTo) {
            ConnectAgainLater();
            // A failed attempt to come back changes nothing the user has not heard (the
            // hub would end its "resuming" at each).
            if (!wasConnected) return;
        }
        m_user.OnStateChanged();
    }

    // The socket may connect again once it has reported its end.
    void ConnectAgainLater() {
        m_log.Add(TagInfo(), "connecting again in {} ms", m_reconnectMs);
        RunDelayed(
            [this] {
                if (m_socket && m_reconnectTo && !m_socket->IsConnected()) m_socket->ConnectToHost(*m_reconnectTo);
            },
            m_reconnectMs, false);
        m_reconnectMs = std::min(2 * m_reconnectMs, TcpLinkOptions::c_maxReconnectMs);
    }

    std::unique_ptr<ObLogV2::Log> m_ownLog;
    ObLogV2::Log& m_log;
    boost::shared_ptr<ObNet::TcpSocket> m_socket;
    IMbcTranspEvents& m_user;
    TranspStateInfo m_info{TranspState::Disconnected, L"", L""};
    bool m_receiveHeld = false;
    std::deque<boost::shared_ptr<ObNet::SocketData>> m_held;
    bool m_sendFull = false;  // the user was told of a backlog
    std::optional<ObNet::HostAddr> m_reconnectTo;  // a client that connects again after a loss
    int m_reconnectMs = TcpLinkOptions::c_firstReconnectMs;
    const int m_stallLimitMs;                    // 0: none
    std::uint64_t m_connection = 0;              // names each connection (and each end) to its checks
    bool m_stallCheckArmed = false;
    std::optional<std::uint64_t> m_acknowledgedAtArm;
    std::size_t m_heldBytes = 0;  // in m_held
    bool m_linkRead = true;       // as last told to the socket
    bool m_readStep = false;      // the link is read for its peer's sake
    std::optional<std::uint64_t> m_receivedAtStep;
    std::uint64_t m_holdCount = 0;  // names each hold of the link to its read steps
};

// An accepted connection while its peer is checked: reads nothing meanwhile, keeps what a
// read already under way brought, and notes its end. Owns the socket until it is handed on.
class PeerWait : public Utils::SafeRefServer, public ObNet::ITcpSocketToUser {
public:
    explicit PeerWait(boost::shared_ptr<ObNet::TcpSocket> socket) : m_socket(std::move(socket)) {
        m_socket->SetUser(Utils::SafeRef<ObNet::ITcpSocketToUser>(this));
        m_socket->HoldReading(true);
    }
    // The socket goes first, and with it its reference to this.
    ~PeerWait() override { m_socket.reset(); }
    PeerWait(const PeerWait&) = delete;
    PeerWait& operator=(const PeerWait&) = delete;

    bool Ended() const { return m_ended; }
    const ObNet::TcpSocket& Socket() const { return *m_socket; }
    // The socket reading again, for its new user to take over before this thread's turn ends.
    boost::shared_ptr<ObNet::TcpSocket> HandOn() {
        m_socket->HoldReading(false);
        return std::move(m_socket);
    }
    std::vector<boost::shared_ptr<ObNet::SocketData>> TakeEarly() { return std::move(m_early); }

private:
    void Connected(const ObNet::SocketIdBase*) override {}
    void ReceiveData(boost::shared_ptr<ObNet::SocketData> data) override { m_early.push_back(std::move(data)); }
    void Error(boost::shared_ptr<ObNet::SocketError>) override { m_ended = true; }

    boost::shared_ptr<ObNet::TcpSocket> m_socket;
    std::vector<boost::shared_ptr<ObNet::SocketData>> m_early;
    bool m_ended = false;
};

class TranspServer : public iCore::MsgObject,
                     public IMbcTransp,
                     public ObNet::ITcpServerToUser,
                     public IMbcTranspEvents {
public:
    TranspServer(ObLogV2::Log& parent, int port, IMbcTranspEvents& user, ObNet::HostAddr* listenAddr,
                 const std::string& bindHost, TcpPeerCheck peerCheck, const TcpLinkOptions& options)
        : iCore::MsgObject(NotOwned), m_log(ChildLog(parent, "MbcSrvTcpTransp")), m_user(user),
          m_peerCheck(std::move(peerCheck)), m_options(options),
          m_listener(iCore::CurrentMsgThread(), Utils::SafeRef<ObNet::ITcpServerToUser>(this),
                     ObNet::IoOn::OwnerThread) {
        bool listening = false;
        try {
            listening = m_listener.Listen(ObNet::HostAddr(bindHost, port));
        } catch (const std::exception& e) {
            m_log->Add(TagWarning(), "listen on {}:{}: {}", bindHost, port, e.what());
        }
        if (!listening) {
            SetFatal(L"Can't listen");
            return;
        }
        if (listenAddr != nullptr) *listenAddr = m_listener.LocalHostInf();
    }

    void SendData(const Utils::ByteArray& data) override {
        if (!m_sock) {
            m_log->Add(TagWarning(), "send data is ignored because socket is null");
            return;
        }
        m_sock->SendData(data);
    }

    TranspStateInfo GetTranspInfo() override { return m_sock ? m_sock->GetTranspInfo() : m_info; }

    void Disconnect(bool restart) override {
        if (m_sock) m_sock->Disconnect(restart);
    }

    void HoldReceive(bool hold) override {
        m_receiveHeld = hold;
        if (m_sock) m_sock->HoldReceive(hold);
    }

private:
    void SetFatal(const std::wstring& reason) {
        if (m_info.m_state == TranspState::FatalError) return;
        m_log->Add(TagInfo(), (L"Fatal error: " + reason).c_str());
        m_info = {TranspState::FatalError, reason, L""};
        PostLambda([this] { m_user.OnStateChanged(); });
    }

    void NewConnection(boost::shared_ptr<ObNet::TcpSocket> socket) override {
        if (m_sock) {
            m_log->Add(TagInfo(), "new connection is ignored, already have connected socket");
            return;  // the last reference goes: the socket closes
        }
        if (!m_peerCheck) {
            Admit(std::move(socket), {});
            return;
        }
        if (!m_options.m_peerCheckOffThread) {
            if (PeerPassesHere(*socket)) Admit(std::move(socket), {});
            return;  // else the last reference goes: the socket closes
        }
        CheckPeer(std::move(socket));
    }

    void Admit(boost::shared_ptr<ObNet::TcpSocket> socket, std::vector<boost::shared_ptr<ObNet::SocketData>> early) {
        m_log->Add(TagInfo(), "incoming connected!");
        m_sock = std::make_unique<TranspTcp>(*m_log, nullptr, std::move(socket), *this, true, m_options);
        if (m_receiveHeld) m_sock->HoldReceive(true);
        if (early.empty()) return;
        // Behind the connection's own report, which is posted: the user hears of the
        // connection first, then of its bytes in the order they came.
        PostLambda([this, transp = m_sock.get(), early = std::move(early)] {
            if (m_sock.get() != transp) return;  // gone meanwhile
            for (const auto& data : early) static_cast<ObNet::ITcpSocketToUser&>(*m_sock).ReceiveData(data);
        });
    }

    bool PeerPassesHere(const ObNet::TcpSocket& socket) {
        const ObNet::HostAddr peer = socket.PeerHostInf();
        try {
            if (m_peerCheck(socket.LocalHostInf(), peer)) return true;
            m_log->Add(TagWarning(), "Connection from {} refused", peer.ToString());
        } catch (const std::exception& e) {
            m_log->Add(TagWarning(), "Connection from {} refused: {}", peer.ToString(), e.what());
        }
        return false;
    }

    // The peer is looked up on the check thread: links already admitted never wait for it.
    void CheckPeer(boost::shared_ptr<ObNet::TcpSocket> socket) {
        if (m_checking.size() >= c_maxChecking) {
            m_log->Add(TagWarning(), "too many connections wait for their peer's check, the oldest is closed");
            m_checking.erase(m_checking.begin());
        }
        const ObNet::HostAddr local = socket->LocalHostInf();
        const ObNet::HostAddr peer = socket->PeerHostInf();
        m_checking.push_back(std::make_unique<PeerWait>(std::move(socket)));
        const PeerWait* key = m_checking.back().get();
        m_peerChecks.Run([this, key, local, peer, check = m_peerCheck] {
            bool passed = false;
            std::string fault;
            try {
                passed = check(local, peer);
            } catch (const std::exception& e) {
                fault = e.what();
            }
            return iCore::OffThreadCheck::Answer([this, key, peer, passed, fault] { OnPeerChecked(key, peer, passed, fault); });
        });
    }

    void OnPeerChecked(const PeerWait* key, const ObNet::HostAddr& peer, bool passed, const std::string& fault) {
        const auto it = std::find_if(m_checking.begin(), m_checking.end(), [&](const auto& w) { return w.get() == key; });
        if (it == m_checking.end()) return;  // closed for a newer one meanwhile
        std::unique_ptr<PeerWait> wait = std::move(*it);
        m_checking.erase(it);
        if (!passed) {
            if (fault.empty()) {
                m_log->Add(TagWarning(), "Connection from {} refused", peer.ToString());
            } else {
                m_log->Add(TagWarning(), "Connection from {} refused: {}", peer.ToString(), fault);
            }
            return;  // the socket closes with the wait
        }
        if (wait->Ended()) {
            m_log->Add(TagInfo(), "connection from {} ended while its peer was checked", peer.ToString());
            return;
        }
        if (m_sock) {
            m_log->Add(TagInfo(), "new connection is ignored, already have connected socket");
            return;
        }
        std::vector<boost::shared_ptr<ObNet::SocketData>> early = wait->TakeEarly();
        Admit(wait->HandOn(), std::move(early));
    }

    void ServerError(ObNet::TcpError error) override { SetFatal(L"server error " + error.m_text); }

    void OnStateChanged() override {
        ESS_ASSERT(m_sock && "m_sock");
        const TranspStateInfo sockInfo = m_sock->GetTranspInfo();
        const bool notConnected = sockInfo.m_state != TranspState::Connected;
        PostLambda([this, notConnected, why = sockInfo.m_text] {
            if (notConnected) {
                m_sock.reset();
                // The server listens on: the connection's end is told with its reason.
                if (m_info.m_state != TranspState::FatalError) m_info = {TranspState::Disconnected, why, L""};
            }
            m_user.OnStateChanged();
        });
    }

    void OnRecvData(const Utils::ByteArray& data) override { m_user.OnRecvData(data); }
    void OnSendBacklog(bool full) override { m_user.OnSendBacklog(full); }

    std::unique_ptr<ObLogV2::Log> m_log;
    IMbcTranspEvents& m_user;
    TcpPeerCheck m_peerCheck;
    const TcpLinkOptions m_options;  // for each connection
    ObNet::TcpSocketServer m_listener;
    std::unique_ptr<TranspTcp> m_sock;
    TranspStateInfo m_info{TranspState::Disconnected, L"", L""};
    bool m_receiveHeld = false;  // for each connection
    static constexpr std::size_t c_maxChecking = 8;
    std::vector<std::unique_ptr<PeerWait>> m_checking;
    // Last: goes first, so no answer comes to a server that is being destroyed.
    iCore::OffThreadCheck m_peerChecks{*this, "MbcPeerCheck"};
};

}  // namespace

std::unique_ptr<IMbcTransp> CreateTcpTransp(ObLogV2::Log& log, const ObNet::HostAddr& server,
                                            IMbcTranspEvents& events, const TcpLinkOptions& options) {
    return TranspTcp::MakeClient(log, server, events, options);
}

std::unique_ptr<IMbcTransp> CreateTcpSrvTransp(ObLogV2::Log& log, int port, IMbcTranspEvents& events,
                                               ObNet::HostAddr* listenAddr, const std::string& bindHost,
                                               TcpPeerCheck peerCheck, const TcpLinkOptions& options) {
    return std::make_unique<TranspServer>(log, port, events, listenAddr, bindHost, std::move(peerCheck), options);
}

}  // namespace MediaBridgeControl
