#pragma once

// A WebSocket listener that hands each connection to its owner as a SockWrapper once the
// connection is up, each as a message of its own, in the order they came up. The owner
// takes the pointer (moves it out); one it leaves is destroyed at once, which closes the
// connection. Listens on 127.0.0.1 unless the owner names a host; port 0 lets the system
// choose, and ListenPort tells it once "Start listening on ..." was logged. A listener that
// cannot listen logs "Server error: ..." as an Error and tells its owner (SetListenReport).
// A message object: made, used and destroyed on its thread, where the callback runs too.
//
// Usage (on a message thread):
//     m_server = std::make_unique<WsServer>(m_log, "SrvUser", 0, [this](std::unique_ptr<SockWrapper>&& s) {
//         m_sockets.push_back(std::move(s));
//     });

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/function.hpp>

#include "AppVdi/WinService/SockWrapper.h"
#include "ObLogV2/ObLogNodeV2.h"
#include "ObNet/HostAddr.h"
#include "ObWebSock/AcceptRates.h"
#include "ObWebSock/RefusalHolds.h"
#include "ObWebSock/WebSockOptions.h"
#include "ObWebSock/WebSocketSrv.h"
#include "Platform/UniqueFd.h"
#include "iCore/MsgObject.h"

namespace AppVdi::WinService {

// A listener's connections of one peer account in the upgrade or not yet handed over: at
// most m_perAccount, one more closed at once (ObWebSock::WebSockSrvOptions::m_peerAccount).
// An empty function counts none.
struct ListenerAccountCap {
    std::function<std::optional<std::uint32_t>(const ObWebSock::SockAddrInfo&)> m_account;
    std::size_t m_perAccount = 16;
    // Accepting, counting and reading the upgrade requests on the shared I/O thread, each
    // connection moving to this thread once claimed (ObWebSock::WebSockSrvOptions::m_acceptApart):
    // a flood of connections then costs this thread only those that pass the caps.
    bool m_acceptApart = false;
    // Connections of one account accepted a second, root's not counted
    // (ObWebSock::WebSockSrvOptions::m_acceptsPerSecondPerAccount); zero: no bound.
    std::size_t m_acceptsPerSecond = 0;
    // The rates shared by the host's listeners, in place of m_acceptsPerSecond
    // (ObWebSock::WebSockSrvOptions::m_acceptRates); empty: the listener's own.
    std::shared_ptr<ObWebSock::AcceptRates> m_rates = {};
    // The connections back of the processes the owner awaits come here, each passing the rates
    // uncounted and never closed to make room (ObWebSock::WebSockSrvOptions::m_awaitedComeBack).
    bool m_awaitedComeBack = false;
    // Listening sockets sharing the port, each with a queue of its own
    // (ObWebSock::WebSockSrvOptions::m_listenQueues).
    std::size_t m_listenQueues = 1;
    // Refusals over the rates held a while before they are answered, shared by the host's
    // listeners (ObWebSock::WebSockSrvOptions::m_refusalHolds); empty: answered at once.
    std::shared_ptr<ObWebSock::RefusalHolds> m_refusalHolds = {};
};

// Connections all accounts but root's hand the host's listeners (the host service's and the
// key-value service's) a second, and the host's kept few past that bound for accounts that
// connect seldom: what any number of uids' floods hand over to the thread that relays stays
// near this. The uids without an account of the host are counted as one account.
inline constexpr std::size_t c_hostAcceptsPerSecond = 64;
// ... and one account's (root's not counted): far above what an account's sessions need (one
// desktop application and one user process each).
inline constexpr std::size_t c_accountAcceptsPerSecond = 64;
inline constexpr std::size_t c_keptAcceptsPerSecond = 4;
// The host's listeners' accept queues each: floods of any number of uids, each of their
// connections refused, reconnect as soon as they are answered and keep as many in flight as
// they hold open (one uid from 8 processes: 64,000). Sixteen queues of the kernel's usual 4,096
// hold what is not held (below) without a descriptor each, so a caller's connection waits its
// turn rather than being dropped by a full queue and retried after 1 s and more.
inline constexpr std::size_t c_hostListenQueues = 16;
// Refusals over the rates wait this long for their answer (HostRefusalHolds), and again while
// the flood's backlog stays behind them (30 s in all at most), at most this many at once
// whatever the descriptor limit (the shipped unit's 131,072 descriptors hold this many). Floods
// that reconnect as soon as they are answered keep as many connections in flight as they hold
// open: what is held is not in the accept queues, where a caller's connection waits behind
// them (32 uids at 400: set-ups of 1.5-2.8 s with none held, 0.9-1.4 s with up to 10,000), and
// is not taken again and again by the accepting thread.
// Only while this many connections or more wait behind the refused one in its accept queue (a
// flood's backlog): a client that connects again and again one at a time is answered at once.
inline constexpr std::chrono::milliseconds c_refusalHoldTime{1000};
inline constexpr std::size_t c_mostHeldRefusals = 65536;
inline constexpr std::size_t c_heldRefusalBacklog = 64;

// The rates of this process's listeners together: each account's own bound (perAccount), and
// the host's above; a uid without an entry in the user database is no account. Made at the
// first call; the same each time.
std::shared_ptr<ObWebSock::AcceptRates> HostAcceptRates(std::size_t perAccount);

// The holds of this process's listeners together: refusals over the rates with a flood's
// backlog behind them answered after a second (their "Retry-After: 1" asks that wait anyway),
// at most half of the process's
// descriptors held so (c_mostHeldRefusals at most). The look-ups of callers take at most an
// eighth, sessions and the listeners' queues are bounded apart. Made at the first call, after
// the service raised its descriptor limit.
std::shared_ptr<ObWebSock::RefusalHolds> HostRefusalHolds();

class WsServer : public iCore::MsgObject, public ObWebSock::IWebSockSrvEvents {
public:
    using Callback = boost::function<void(std::unique_ptr<SockWrapper>&&)>;
    using AccountCap = ListenerAccountCap;

    // A socket listening already, handed over (by the service manager): served in place of the
    // port or address (ObWebSock::WebSockSrvOptions::m_handedSocket).
    using HandedSocket = std::shared_ptr<const Platform::UniqueFd>;

    // The log node `name` goes under parent; callback must not be empty. readMessageMax: the
    // largest message each connection accepts, until its owner sets another
    // (Socket().SetReadMessageMax); a frame announcing more closes it at the frame's header.
    // stallLimit: how long each connection's peer may leave our writes untaken before it is
    // cut (zero: no limit).
    WsServer(const ObLogV2::Log& parent, const std::string& name, int port, const Callback& callback,
             std::size_t readMessageMax = ObWebSock::c_defaultReadMessageMax,
             std::chrono::milliseconds stallLimit = ObWebSock::c_defaultStallLimit, const AccountCap& accountCap = {},
             const HandedSocket& handed = {});
    WsServer(const ObLogV2::Log& parent, const std::string& name, const ObNet::HostAddr& listenAddr,
             const Callback& callback, std::size_t readMessageMax = ObWebSock::c_defaultReadMessageMax,
             std::chrono::milliseconds stallLimit = ObWebSock::c_defaultStallLimit, const AccountCap& accountCap = {},
             const HandedSocket& handed = {});
    ~WsServer() override;
    WsServer(const WsServer&) = delete;
    WsServer& operator=(const WsServer&) = delete;

    // -1 until the listener has started (for ever when it failed).
    int ListenPort() const { return m_listenPort; }
    // Heard once, on this thread, when the listener has started (the port it listens on, no
    // error) or has failed (-1 and the error's text, "AddressInUseError '...'" for a port
    // another socket holds); a listener that failed is never tried again.
    using ListenReport = std::function<void(int port, const std::wstring& error)>;
    void SetListenReport(ListenReport report) { m_listenReport = std::move(report); }
    // What each later connection holds until its owner attaches (SockWrapper::SetHoldLimits).
    void SetHoldLimits(const SockWrapper::HoldLimits& limits) { m_hold = limits; }

    // ObWebSock::IWebSockSrvEvents
    void WsOnStartListen(ObWebSock::WebSocketSrv& srv, const ObNet::HostAddr& addr) override;
    void WsOnNewConnection(ObWebSock::WebSocketSrv& srv, ObWebSock::WebSockHandle& handle) override;
    void WsOnServerError(ObWebSock::WebSocketSrv& srv, const ObWebSock::WsError& error) override;

private:
    void OnConnected(SockWrapper& wrapper);
    void HandOver(SockWrapper* wrapper);
    // A connection that failed before it was up (its upgrade, answered here when accepted apart).
    void Drop(SockWrapper* wrapper);

    // Destroyed bottom up: the waiting sockets, the listener, the callback, the log node.
    ObLogV2::Log m_log;
    Callback m_callbackFn;
    std::unique_ptr<ObWebSock::WebSocketSrv> m_listener;
    std::vector<std::unique_ptr<SockWrapper>> m_waitConn;  // not handed over yet, oldest first
    int m_listenPort = -1;
    ListenReport m_listenReport;
    SockWrapper::HoldLimits m_hold = SockWrapper::c_defaultHold;
};

}  // namespace AppVdi::WinService
