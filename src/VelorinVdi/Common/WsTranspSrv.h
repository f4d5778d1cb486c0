#pragma once

// The bridge's WebSocket server for its local peer: serves one client at a time (the
// newest accepted one wins; the one it replaces gets a close frame saying so) and hides a
// short drop-out of that client from its users. After a client error it keeps reporting
// connected for VelVdiJsReconnIntervalMs and buffers what they send; a client that connects
// within that window gets the buffered texts in order, then users get EvResumed with the
// count of texts the full buffer refused. The texts the lost connection had taken but not
// written go first, ahead of the buffered ones. Texts that will never reach a client (no
// window, no room, the window ended, the connection ended) go back to the users as
// EvRefused, and so do those written that the lost client may not have handled (a client on
// this host is seen to read; they are never sent twice). A port that cannot be opened
// before the first successful listen is skipped for the next one of the set.
// A new connection's peer is checked on a check thread (iCore::OffThreadCheck), so that the
// client already in is served meanwhile; what the new one sends before the verdict waits,
// and reaches the users in order behind its connected state once it has passed. One refused
// is closed with a close frame (1008) that says why.
// A message object: made, used and destroyed on its thread; events are posted to that
// thread and delivered from there in order.
//
// Usage (on a message thread):
//     VelorinVdi::Common::WsTranspSrv srv(log, VelorinVdi::Common::PortSet{{10120, 10121}});
//     auto sub = srv.Subscribe([](VelorinVdi::Common::IWsTransp::Event ev) { ... });

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <boost/function.hpp>

#include "ObLogV2/AccountRefusalRuns.h"
#include "ObLogV2/FailureRun.h"
#include "ObLogV2/ObLogNodeV2.h"
#include "ObLogV2/ObLogTagV2.h"
#include "ObWebSock/WebSocket.h"
#include "ObWebSock/WebSocketSrv.h"
#include "ObWebSock/WebSockSrvOptions.h"
#include "VelorinVdi/Common/IWsTransp.h"
#include "VelorinVdi/Common/PortSet.h"
#include "VelorinVdi/Common/RefusalRun.h"
#include "VelorinVdi/Common/WsPeerCheck.h"
#include "VelorinVdi/Common/WsTranspEvents.h"
#include "iCore/MsgObject.h"
#include "iCore/OffThreadCheck.h"

namespace VelorinVdi::Common {

// For a benchmark's own build of the program only, before any server is made: the servers
// made afterwards do not keep each text written until their client is seen to have handled
// it (WebSocket::TrackPeerReads), so that the benchmark can show what that costs. A client
// that dies then loses what it had not read, unseen; no configuration reaches this.
void BenchWithoutPeerReadTracking();

class WsTranspSrv : public iCore::MsgObject,
                    public IWsTransp,
                    public ObWebSock::IWebSockSrvEvents,
                    public ObWebSock::IWebSockEvents {
public:
    // Texts buffered in one reconnect window, counted as UTF-16 bytes; texts beyond are
    // refused and counted, and the window goes on.
    static constexpr std::size_t c_reconnectBufferMaxBytes = 1024 * 1024;
    // The server hands a connection over once its upgrade is done; it then waits here for
    // its socket's queued "connected" event and its peer's check, and closed connections wait
    // for their end. Each of the two lists holds at most this many: one more closes the
    // list's oldest.
    static constexpr std::size_t c_maxPendingClients = 8;

    // Listens on 127.0.0.1 at the set's first port; the rest are the fallbacks.
    WsTranspSrv(ObLogV2::Log& parentLog, const PortSet& ports);
    // Listens as the options say; `rest` are the fallback ports.
    WsTranspSrv(ObLogV2::Log& parentLog, const ObWebSock::WebSockSrvOptions& options, const PortSet& rest);
    ~WsTranspSrv() override;

    WsTranspSrv(const WsTranspSrv&) = delete;
    WsTranspSrv& operator=(const WsTranspSrv&) = delete;

    // IWsTransp
    void Send(const std::wstring& text) override;
    void SendUtf8(std::string text) override;
    [[nodiscard]] Utils::NotificationHandle Subscribe(const Subscriber& fn) override;
    bool IsConnected() override;
    void EndConnection(const std::string& reason) override;
    void StopReceiving(const std::string& reason) override;
    bool ConnectionsClosing() const override { return !m_closing.empty(); }
    void GiveUpClosing(const std::string& reason) override;
    std::size_t ReadMessageMax() const override { return m_options.m_readMessageMax; }
    void HoldReceive(bool hold) override;
    bool SendBacklogFull() override;
    bool PeerAnswersNameTheirTexts() const override { return m_answersNameTexts; }
    void PeerShowedNamedAnswers() override;
    std::uint64_t TextsTaken() const override { return m_textsTaken; }
    std::uint64_t TextsOut() const override;
    void WatchTextsOut(const std::function<void()>& onOut) override { m_onTextsOut = onOut; }

    // For tests: who holds a peer's end (default LocalPeerUid; asked on the check thread, the
    // connections accepted from now on) and whose peers we take (default our effective uid),
    // and the reconnect window in ms (default: VelVdiJsReconnIntervalMs of
    // the bridge's configuration, read at each error).
    void SetPeerUidLookup(const PeerUidLookup& fn, std::optional<std::uint32_t> ownUid = std::nullopt) {
        m_peerUid = fn;
        m_ownUid = ownUid;
    }
    void SetReconnWindowSource(const boost::function<int()>& fn) { m_reconnWindowMs = fn; }
    // The peer answers each relayed text it handles by that text's "id_orig"
    // (IWsTransp::PeerAnswersNameTheirTexts): the media process's server says so when the
    // configuration says its media process does (VelVdiJsAnswersById). Before the first
    // connection: once a connection's peer has shown it (PeerShowedNamedAnswers), its answers,
    // not the kernel's counts, tell which of the last texts it read it handled.
    void PeerNamesTheTextsItAnswers() { m_answersNameTexts = true; }
    // For tests: the next resumption a returning client posts is handed to `hold` instead of
    // running; it runs when the test calls what hold got (on this thread, while the server
    // lives), so that client can fail first.
    void SetReconnectedHold(const boost::function<void(const boost::function<void()>&)>& hold) {
        m_reconnectedHold = hold;
    }

private:
    class ReconnectBuffer;
    // A connection on its way in: accepted, then connected, then its peer checked. Nothing is
    // read from it meanwhile but what was on its way already, kept here in order.
    struct Incoming {
        std::uint64_t m_id = 0;  // names it to its check's answer: an address may be reused
        std::unique_ptr<ObWebSock::WebSocket> m_socket;
        std::vector<ObWebSock::WsData> m_early;
    };

    // ObWebSock::IWebSockSrvEvents
    void WsOnStartListen(ObWebSock::WebSocketSrv& srv, const ObNet::HostAddr& addr) override;
    void WsOnNewConnection(ObWebSock::WebSocketSrv& srv, ObWebSock::WebSockHandle& handle) override;
    void WsOnServerError(ObWebSock::WebSocketSrv& srv, const ObWebSock::WsError& error) override;
    // ObWebSock::IWebSockEvents
    void WsOnConnected(ObWebSock::WebSocket& socket) override;
    void WsOnData(ObWebSock::WebSocket& socket, const ObWebSock::WsData& data) override;
    void WsOnError(ObWebSock::WebSocket& socket, const ObWebSock::WsError& error) override;
    void WsOnBacklog(ObWebSock::WebSocket& socket, bool full) override;
    void WsOnUnsent(ObWebSock::WebSocket& socket, const std::vector<ObWebSock::WsData>& texts) override;
    void WsOnUnread(ObWebSock::WebSocket& socket, const std::vector<ObWebSock::WsData>& texts) override;

    // A closed connection's refusal reason, with why it was given up when it was.
    std::wstring ClosedWhy(const std::wstring& what) const;
    // Posted, then notified from the thread's queue in the order posted.
    void Deliver(IWsTransp::Event ev);
    // m_sock is there and connected, whether the users have heard of it or not.
    bool ClientConnected() const;
    // EvState true, posted; IsConnected says so once it has been notified.
    void TellConnected();
    void SendFrame(ObWebSock::WsData frame);
    // Every text goes to a client's socket here: it is held until that socket has written it,
    // handed it back, or gone.
    void SendTo(ObWebSock::WebSocket& socket, const ObWebSock::WsData& text);
    void SocketLetGo(const ObWebSock::WebSocket& socket, std::size_t texts);
    void TellTextsOut() const;
    void ListenOnNextPort();
    Incoming* FindIncoming(const ObWebSock::WebSocket& socket);
    std::optional<Incoming> TakeIncoming(const ObWebSock::WebSocket& socket);
    // Sends the close frame and keeps the socket until its peer has answered. A refused peer's
    // close and end are traces: its run of refusals is the line (PeerRefusal).
    void CloseAndKeep(std::unique_ptr<ObWebSock::WebSocket> socket, std::uint16_t code, const std::string& reason,
                      bool refused = false);
    void CheckPeer(const Incoming& incoming);
    void OnPeerChecked(std::uint64_t id, const PeerVerdict& verdict);
    // Nothing when the peer may be our client; else why not, for its close frame (1008). Logs
    // the first refusal of a run of its kind, counts the others.
    std::optional<std::string> PeerRefusal(const std::string& peer, const PeerVerdict& verdict);
    // The client from now on; its early texts follow its connected state.
    void Admit(Incoming incoming);
    void ClientLost(const std::wstring& errorText);
    void EndWindow(const std::wstring& reason);
    // Tells the users the client is gone (EvState false, posted).
    void TellLoss();
    void Reconnected();
    // The texts a lost client connection did not write: ahead of the window's buffered texts
    // (behind those put back before), or refused when they cannot be kept.
    void PutBack(std::vector<ObWebSock::WsData> texts);
    // written: the texts were written to the peer, who may have handled some.
    void Refuse(std::vector<ObWebSock::WsData> texts, const std::wstring& reason, bool written = false);
    // The client's connection goes: what waited in it is no backlog any more.
    void ReleaseBacklog();
    // Destroyed by a posted message: never inside their own callbacks.
    void Retire(std::unique_ptr<ObWebSock::WebSocket> socket);
    void Retire(std::unique_ptr<ReconnectBuffer> buffer);
    void PostDisposal();

    ObLogV2::Log m_log;
    ObWebSock::WebSockSrvOptions m_options;  // of the current listener
    std::unique_ptr<ObWebSock::WebSocketSrv> m_srv;
    std::unique_ptr<ObWebSock::WebSocket> m_sock;
    // Accepted, their peer not passed yet: one replaces m_sock only once its peer has passed.
    std::vector<Incoming> m_incoming;
    std::uint64_t m_lastIncomingId = 0;
    std::vector<std::unique_ptr<ObWebSock::WebSocket>> m_retiredSockets;
    // Sent their close frame; each goes on its end, at the latest after the handshake time-out.
    std::vector<std::unique_ptr<ObWebSock::WebSocket>> m_closing;
    std::unordered_set<const ObWebSock::WebSocket*> m_refusedClosing;  // of m_closing: refused peers
    // Why the closing connections were given up (GiveUpClosing), for their refusals; empty: not.
    std::wstring m_givenUpWhy;
    PortSet m_ports;
    bool m_listening = false;
    bool m_disposalPosted = false;
    bool m_receiveHeld = false;  // applies to each client in turn
    std::optional<std::string> m_receiveStopped;  // for good, with the bridge's reason to end
    bool m_backlogFull = false;  // told to the users
    PeerUidLookup m_peerUid;
    std::optional<std::uint32_t> m_ownUid;
    boost::function<int()> m_reconnWindowMs;
    const bool m_trackPeerReads;  // see BenchWithoutPeerReadTracking
    bool m_answersNameTexts = false;
    boost::function<void(const boost::function<void()>&)> m_reconnectedHold;
    WsTranspNotification m_notify;
    std::uint64_t m_textsTaken = 0;
    // Per client socket (the one in, those closing): texts it has neither written nor handed back.
    std::unordered_map<const ObWebSock::WebSocket*, std::size_t> m_unwritten;
    std::function<void()> m_onTextsOut;
    std::vector<std::unique_ptr<ReconnectBuffer>> m_retiredBuffers;
    std::unique_ptr<ReconnectBuffer> m_reconnect;
    // Handed back by the client connection before its error arrived: not written, and
    // written but perhaps not read by the peer.
    std::vector<ObWebSock::WsData> m_unsent;
    std::vector<ObWebSock::WsData> m_unread;
    // The client connection that failed last (compared, never used): what it hands back
    // after its error goes where its earlier texts went.
    const ObWebSock::WebSocket* m_lostClient = nullptr;
    std::wstring m_lostText;  // its error
    bool m_lostPeerClosed = false;  // its end was the peer's close
    bool m_lossUntold = false;  // the loss is posted, the users have not heard of it yet
    int m_connectsUntold = 0;  // clients' connected states posted, not notified yet
    // Sends while no client is there: one line per run, which a client ends.
    ObLogV2::FailureRun m_sendsWithoutClient{m_log, ObLogV2::TagWarning()};
    // Texts refused to the users: one line per run, which a client's connection ends.
    RefusalRun m_refusals{m_log, "Texts for the peer are refused"};
    // Texts a failed connection hands back (one at a time for each sent after its failure, until
    // its error is told): one line per run, which a client's connection ends.
    ObLogV2::FailureRun m_unwrittenTexts{m_log, ObLogV2::TagInfo()};
    // Peers of other accounts, or whose account cannot be told, decide how often they connect:
    // one line a run of each kind, with its count once it ends (at most once a minute while it
    // goes on), not lines for each.
    ObLogV2::AccountRefusalRuns m_otherAccounts{m_log, ObLogV2::TagWarning(), "connections of other accounts refused"};
    ObLogV2::AccountRefusalRuns m_untoldAccounts{m_log, ObLogV2::TagWarning(),
                                                 "connections whose account cannot be told refused"};
    // Last: goes first, so no answer comes to a server that is being destroyed.
    iCore::OffThreadCheck m_peerChecks{*this, "WsPeerCheck"};
};

}  // namespace VelorinVdi::Common
