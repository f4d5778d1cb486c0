#pragma once

// The key-value service on its sockets: a WebSocket listener "Srv" (127.0.0.1 unless told
// otherwise), each connection filed under the logon session of the process that opened it,
// its frames handed to the KeyValueService. The owner look-up runs on set-up workers of its
// own, in turns between accounts and within a budget of its own work, never on the service's thread,
// which relays every session too; a connection over its account's or the host's cap of
// look-ups is closed before any (LookupGate). Meanwhile its early frames wait in its socket.
// A connection whose owner is unknown gets an error reply with the reason to its first
// frame, then a close frame (1008) with it; the log holds one Warning a run of them for the
// host (UnknownOwnerReport).
// A message object of the thread that makes it (the host service's); its owner destroys it
// there.
//
// Usage (on a message thread):
//     std::unique_ptr<Utils::IVirtualDestroy> kv = CreateKeyValueServer(port);

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "AppVdi/WinService/KeyValueIdentity.h"
#include "AppVdi/WinService/KeyValueService.h"
#include "AppVdi/WinService/LookupGate.h"
#include "AppVdi/WinService/SetUpWorkers.h"
#include "AppVdi/WinService/SockWrapper.h"
#include "AppVdi/WinService/WsServer.h"
#include "ObLogV2/AccountRefusalRuns.h"
#include "ObLogV2/ObLogNodeV2.h"
#include "ObLogV2/ObLogTagV2.h"
#include "ObNet/HostAddr.h"
#include "ObWebSock/WebSockOptions.h"
#include "ObWebSock/WebSocket.h"
#include "Utils/IBasicInterface.h"
#include "iCore/MsgObject.h"

namespace Utils::CtRefImpl {
template <int N>
class CrossThreadRefHostEx;
}

namespace AppVdi::WinService {

class KeyValueServer : public iCore::MsgObject, public ObWebSock::IWebSockEvents {
public:
    struct Options {
        ObNet::HostAddr m_listenAddr;
        // Every second connection counts as of unknown owner (a test switch).
        bool m_emulateBadLuid = false;
        // The connection listing for an unknown owner; none outside debug mode.
        UnknownOwnerReport::ListingFn m_listing;
        // The owner's logon id; the default asks the system (FindProcByPort).
        KeyValueIdentity::LookupFn m_lookup;
        // The default lookup logs each owner it finds (debug mode).
        bool m_logOwners = false;
        KeyValueService::NowMsFn m_nowMs;  // default: the steady clock
        // Connections of one account over all its logon sessions.
        std::size_t m_maxPerAccount = KeyValueService::c_defaultMaxPerAccount;
        // Logon sessions and bytes of one account.
        KeyValueService::AccountBounds m_accountBounds{};
        // What all accounts hold together.
        KeyValueService::HostBounds m_hostBounds{};
        // How long a client may leave its replies and notifications untaken before its
        // connection is cut (zero: no limit).
        std::chrono::milliseconds m_stallLimit = ObWebSock::c_defaultStallLimit;
        // Connections whose owner is being looked up, and the budget of the default lookup.
        LookupLimits m_lookups = {};
        // The account of a connection's peer socket; empty: the kernel's (SocketAccount).
        SocketAccountFn m_socketAccount = {};
        // The accept rates the listener shares with the host's others; empty: HostAcceptRates.
        std::shared_ptr<ObWebSock::AcceptRates> m_acceptRates = {};
        // A listening socket handed over (by the service manager), served in place of
        // m_listenAddr; empty: that is bound.
        WsServer::HandedSocket m_handedSocket = {};
    };

    // The close code a connection of unknown owner is ended with: a policy violation.
    static constexpr std::uint16_t c_unknownOwnerCloseCode = 1008;

    // The look-up threads to start with, and one look-up of an account at a time while
    // another account waits (the only one waiting uses every idle thread): an account with
    // none running finds a thread at once (SetUpWorkers grows for it).
    static constexpr std::size_t c_lookupThreads = 2;
    // The look-ups of callers expected (root, an account with none under way) at most at once,
    // and those of the others, on threads of their own at a lower priority.
    static constexpr std::size_t c_maxLookupThreads = 8;
    static constexpr std::size_t c_strangerLookupThreads = 2;

    // The configured service on port: the owner lookup of the system, the listing in debug
    // mode, the emulation switch, the account's caps and the stall limit from the configuration.
    static Options DefaultOptions(int port);

    explicit KeyValueServer(Options options);
    ~KeyValueServer() override;

    // -1 until the listener has started.
    int ListenPort() const { return m_listener->ListenPort(); }
    // Told once, on this thread, how the listener's start went (WsServer::SetListenReport).
    void SetListenReport(WsServer::ListenReport report) { m_listener->SetListenReport(std::move(report)); }

private:
    void OnNewConnection(std::unique_ptr<SockWrapper>&& sock);
    void OnIdentified(std::uint64_t lookup, const KvOwner& owner);
    // A connection still being looked up whose place went to an account that holds fewer.
    void OnLookupPlaceTaken(std::uint64_t lookup);
    // Files the connection under its owner's logon id (none: unknown, reported against the
    // socket's account) and attaches to its socket.
    void Attach(std::unique_ptr<SockWrapper> sock, const KvOwner& owner, std::uint32_t account);
    // The account the kernel gave the connection's peer socket; UnknownOwnerReport::c_noAccount
    // when it cannot be told.
    std::uint32_t AccountOfPeerSocket(const std::optional<ObWebSock::SockAddrInfo>& addr) const;
    // A connection of the account served no one (refused over a look-up cap, its owner
    // unknown, its place taken). While none of an account's did within the last c_turnMemory,
    // its look-ups among the strangers' go ahead of those of accounts that flood
    // (UpdateTurns), so that however many uids flood, an account's concurrent requests are
    // answered within seconds.
    void NoteUnserved(std::uint32_t account);
    void UpdateTurns(std::uint32_t account);
    void ScheduleRemove(ObWebSock::WebSocket& socket, int peerPort, const std::wstring& reason);

    void WsOnConnected(ObWebSock::WebSocket& socket) override;
    void WsOnData(ObWebSock::WebSocket& socket, const ObWebSock::WsData& data) override;
    void WsOnError(ObWebSock::WebSocket& socket, const ObWebSock::WsError& error) override;

    // Destroyed bottom up: the connections, the listener, the report, the log node.
    ObLogV2::Log m_log;
    KeyValueIdentity m_identity;
    UnknownOwnerReport m_unknownOwner;
    std::unique_ptr<WsServer> m_listener;
    KeyValueService m_service;
    // Connections whose removal is posted: one removal each, so a queued second one can
    // never meet another socket made later at the same address.
    std::unordered_set<const void*> m_removing;
    LookupGate m_lookupGate;
    // Their jobs use the log node and the identity's lookup. A connection of an account that
    // has another being looked up goes to the strangers' (SetUpWorkers at Priority::Lowest):
    // any number of uids' look-ups neither outweigh the thread that relays nor take the
    // threads of root's and a newcomer's.
    SetUpWorkers m_workers;
    SetUpWorkers m_strangerWorkers;
    // Connections whose owner the workers are looking up, with their socket's account, by
    // look-up number.
    struct Identifying {
        std::unique_ptr<SockWrapper> m_sock;
        std::uint32_t m_account = 0;
    };
    std::map<std::uint64_t, Identifying> m_identifying;
    static constexpr std::chrono::seconds c_turnMemory{60};
    static constexpr std::uint64_t c_unservedSweepEvery = 256;
    std::unordered_map<std::uint32_t, std::chrono::steady_clock::time_point> m_lastUnserved;
    std::uint64_t m_unservedWrites = 0;
    std::uint64_t m_lastLookup = 0;
    std::shared_ptr<ObWebSock::AcceptRates> m_acceptRates;  // the listener's, shared with the host's
    ObLogV2::AccountRefusalRuns m_placesTaken{m_log, ObLogV2::TagWarning(),
                                              "connections whose look-up place went to another account"};
    std::unique_ptr<Utils::CtRefImpl::CrossThreadRefHostEx<1>> m_host;  // the look-ups' way back
};

// The service on port (or on the handed socket), as the host service runs it; report (may be
// empty) hears how its listener's start went, on this thread.
std::unique_ptr<Utils::IVirtualDestroy> CreateKeyValueServer(int port, const WsServer::HandedSocket& handed = {},
                                                             const WsServer::ListenReport& report = {});

}  // namespace AppVdi::WinService
