#include "AppVdi/WinService/KeyValueServer.h"

#include <chrono>
#include <exception>
#include <functional>
#include <optional>

#include "AppUtils/DebugMode.h"
#include "AppVdi/WinService/CloseReason.h"
#include "AppVdi/WinService/FindProcByPort.h"
#include "AppVdi/WinService/KeyValueRequest.h"
#include "AppVdi/WinService/NetStat.h"
#include "ESS/Assert.h"
#include "ObLogV2/ObLogRootV2.h"
#include "ObLogV2/ObLogTagV2.h"
#include "Utils/CrossThreadRef.h"
#include "Utils/ExceptionInfo.h"
#include "VelorinVdi/Common/CfgParams.h"
#include "iCore/MsgObjectPostProvider.h"

namespace AppVdi::WinService {

namespace {

std::uint64_t SteadyMs() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// A connection of the service over its socket; destroying it closes the socket, a refusal
// hands the socket to refuse (which keeps it until its closing handshake ends).
class SockConnection : public IKvConnection {
public:
    using RefuseFn = std::function<void(std::unique_ptr<SockWrapper>, const std::wstring&)>;

    SockConnection(std::unique_ptr<SockWrapper> sock, RefuseFn refuse)
        : m_sock(std::move(sock)), m_socket(&m_sock->Socket()), m_refuse(std::move(refuse)) {}

    const void* Id() const override { return m_socket; }
    int PeerPort() const override { return m_sock->PeerPort(); }
    void SendText(const std::wstring& text) override { m_socket->Send(ObWebSock::WsData(text)); }
    void End(const std::wstring& reason) override {
        m_socket->CloseWithFrame(KeyValueServer::c_unknownOwnerCloseCode, CloseReason(reason));
    }
    void Refuse(const std::wstring& reason) override {
        if (m_sock) m_refuse(std::move(m_sock), reason);
    }

private:
    std::unique_ptr<SockWrapper> m_sock;
    ObWebSock::WebSocket* m_socket;
    RefuseFn m_refuse;
};

}  // namespace

KeyValueServer::Options KeyValueServer::DefaultOptions(int port) {
    Options options{ObNet::HostAddr(ObNet::HostAddr::LoopbackV4, port), false, nullptr, nullptr, false, nullptr};
    options.m_emulateBadLuid = VelorinVdi::Common::g_cfgParams->m_velKeyValueEmulateBadLuid;
    options.m_maxPerAccount =
        static_cast<std::size_t>(VelorinVdi::Common::g_cfgParams->m_velKeyValueMaxConnectionsPerAccount);
    options.m_accountBounds.m_sessions =
        static_cast<std::size_t>(VelorinVdi::Common::g_cfgParams->m_velKeyValueMaxSessionsPerAccount);
    options.m_accountBounds.m_bytes =
        static_cast<std::size_t>(VelorinVdi::Common::g_cfgParams->m_velKeyValueMaxBytesPerAccount);
    options.m_hostBounds = KvHostBounds::For(options.m_accountBounds);
    options.m_stallLimit = VelorinVdi::Common::ConfiguredStallLimit();
    options.m_lookups = ConfiguredLookupLimits();
    if (AppUtils::IsDebugMode()) {
        options.m_listing = [](int peerPort) { return NetStatForPort(peerPort); };
        options.m_logOwners = true;
    }
    return options;
}

KeyValueServer::KeyValueServer(Options options)
    : iCore::MsgObject(NotOwned),
      m_log(ObLog::Root(), "KvSrv", ObLogV2::CtorMode::Unique, ObLogV2::ChildrenDetach::Forbid),
      m_identity(options.m_lookup
                     ? options.m_lookup
                     : KeyValueIdentity::LookupFn(
                           // What it throws (the caller not found, refused, or not found in
                           // time) is the reason its owner is unknown.
                           [this, logOwners = options.m_logOwners,
                            budget = options.m_lookups.m_budget](const ObWebSock::SockAddrInfo& addr) {
                               return FindProcByPort(addr.m_local, addr.m_remote, logOwners ? &m_log : nullptr,
                                                     budget)
                                   .m_luid;
                           }),
                 options.m_emulateBadLuid),
      m_unknownOwner(m_log, options.m_listing, options.m_nowMs ? options.m_nowMs : SteadyMs),
      m_service(m_log, options.m_nowMs ? options.m_nowMs : SteadyMs, options.m_maxPerAccount, options.m_accountBounds,
                options.m_hostBounds),
      m_lookupGate(m_log, options.m_lookups, options.m_socketAccount),
      m_workers(c_lookupThreads, 1, c_maxLookupThreads),
      m_strangerWorkers(1, 1, c_strangerLookupThreads, SetUpWorkers::c_defaultIdleLimit,
                        Platform::Thread::Priority::Lowest, SetUpWorkers::c_strangersProcessorShare),
      m_host(std::make_unique<Utils::CtRefImpl::CrossThreadRefHost>(*this)) {
    m_log.Add(ObLogV2::TagInfo(), "version {}", "1.2");
    m_acceptRates = options.m_acceptRates ? options.m_acceptRates : HostAcceptRates(c_accountAcceptsPerSecond);
    // Any account may connect: a frame larger than the largest request is refused at its
    // header, before its payload is buffered.
    WsServer::AccountCap accountCap{m_lookupGate.SocketAccountOf(), options.m_lookups.m_perAccount, true,
                                    c_accountAcceptsPerSecond, m_acceptRates};
    // As the host service's listeners.
    accountCap.m_listenQueues = c_hostListenQueues;
    accountCap.m_refusalHolds = HostRefusalHolds();
    m_listener = std::make_unique<WsServer>(
        m_log, "Srv", options.m_listenAddr,
        [this](std::unique_ptr<SockWrapper>&& sock) { OnNewConnection(std::move(sock)); },
        KeyValueRequest::c_maxRequestBytes, options.m_stallLimit, accountCap, options.m_handedSocket);
}

// Look-ups still running report to no one; the workers wait for them, then drop the rest.
KeyValueServer::~KeyValueServer() { m_host.reset(); }

void KeyValueServer::OnNewConnection(std::unique_ptr<SockWrapper>&& sock) {
    ESS_ASSERT(sock);
    m_unknownOwner.Flush();
    const std::optional<ObWebSock::SockAddrInfo> addr = sock->Socket().GetAddrInfo();
    if (std::optional<std::wstring> reason = m_identity.UnknownWithoutLookup(addr)) {
        Attach(std::move(sock), KvOwner{std::wstring(), std::move(*reason)}, AccountOfPeerSocket(addr));
        return;
    }
    const std::uint64_t id = ++m_lastLookup;
    LookupGate::Place place = m_lookupGate.Take(sock, [this, id] { OnLookupPlaceTaken(id); });
    if (!place.m_ticket) {  // logged; the connection is closing with its reason
        NoteUnserved(place.m_account);  // over a look-up cap: it floods
        return;
    }
    // An account at its cap would be refused whoever owns the socket: a flood of its
    // connections spends no look-ups, which would take the processors from every account.
    if (m_service.RefusesAccount(place.m_account, sock->PeerPort())) {
        m_lookupGate.Refuse(std::move(sock), m_service.AccountCapReason());
        return;
    }
    m_identifying.emplace(id, Identifying{std::move(sock), place.m_account});
    UpdateTurns(place.m_account);
    auto done = m_host->CreateRef([this, id](const KvOwner& owner) { OnIdentified(id, owner); });
    // This one counted: root's, and the first of an account that does not flood, are expected.
    const bool expected = place.m_account == 0 || (m_lookupGate.Quota().Held(place.m_account) <= 1 &&
                                                   m_acceptRates->Recent(place.m_account) <=
                                                       static_cast<double>(m_acceptRates->GetLimits().m_kept));
    (expected ? m_workers : m_strangerWorkers)
        .Post(place.m_account, [lookup = m_identity.GetLookup(), addr = *addr, done, ticket = std::move(place.m_ticket)] {
        // The ticket counts in the quota until the job is gone; a connection whose place went
        // to another account is gone already.
        if (LookupQuota::Evicted(ticket)) return;
        static_cast<void>(done(KeyValueIdentity::Lookup(lookup, addr)));
    });
}

void KeyValueServer::OnIdentified(std::uint64_t lookup, const KvOwner& owner) {
    const auto it = m_identifying.find(lookup);
    if (it == m_identifying.end()) return;
    Identifying identified = std::move(it->second);
    m_identifying.erase(it);
    Attach(std::move(identified.m_sock), owner, identified.m_account);
}

void KeyValueServer::OnLookupPlaceTaken(std::uint64_t lookup) {
    const auto it = m_identifying.find(lookup);
    if (it == m_identifying.end()) return;
    const std::uint32_t account = it->second.m_account;
    const int peerPort = it->second.m_sock->PeerPort();
    m_lookupGate.Refuse(std::move(it->second.m_sock), c_lookupPlaceTakenText);
    m_identifying.erase(it);
    NoteUnserved(account);
    if (m_placesTaken.Refused(account)) {
        m_log.Add(ObLogV2::TagWarning(),
                  L"Connection from port {} of uid {} closed: {}; further ones are only counted", peerPort,
                  account, c_lookupPlaceTakenText);
    }
}

std::uint32_t KeyValueServer::AccountOfPeerSocket(const std::optional<ObWebSock::SockAddrInfo>& addr) const {
    if (!addr) return UnknownOwnerReport::c_noAccount;
    return m_lookupGate.SocketAccountOf()(*addr).value_or(UnknownOwnerReport::c_noAccount);
}

void KeyValueServer::Attach(std::unique_ptr<SockWrapper> sock, const KvOwner& owner, std::uint32_t account) {
    const int peerPort = sock->PeerPort();
    try {
        if (owner.m_luid.empty()) {
            m_unknownOwner.Report(peerPort, account, owner.m_reason);
            NoteUnserved(account);
        }
        // A refused one goes on closing apart (told why); a filed one's held frames follow as
        // messages, behind its filing.
        auto refuse = [this](std::unique_ptr<SockWrapper> refused, const std::wstring& why) {
            m_lookupGate.Refuse(std::move(refused), why);
        };
        SockWrapper& filed = *sock;
        if (m_service.Attach(std::make_unique<SockConnection>(std::move(sock), refuse), owner.m_luid,
                             owner.m_reason)) {  // else logged
            filed.ForwardTo(*this);
        }
    } catch (const std::exception& e) {
        m_log.Add(ObLogV2::TagWarning(), L"Error for incoming socket (src port {}): {}", peerPort,
                  Utils::ExceptionInfo(e).ToString());
    }
}

void KeyValueServer::WsOnConnected(ObWebSock::WebSocket&) { ESS_HALT("Unimplemented!"); }

void KeyValueServer::WsOnData(ObWebSock::WebSocket& socket, const ObWebSock::WsData& data) {
    IKvConnection* conn = m_service.Find(&socket);
    if (conn == nullptr || m_removing.count(&socket) != 0) {
        if (conn == nullptr) m_log.Add(ObLogV2::TagError(), "can't match socket");
        return;
    }
    // An ending connection (of unknown owner, told so) goes once its end comes as an error.
    static_cast<void>(m_service.OnFrame(*conn, data));
}

void KeyValueServer::WsOnError(ObWebSock::WebSocket& socket, const ObWebSock::WsError& error) {
    const IKvConnection* conn = m_service.Find(&socket);
    ScheduleRemove(socket, conn != nullptr ? conn->PeerPort() : -1, error.ToString());
}

void KeyValueServer::ScheduleRemove(ObWebSock::WebSocket& socket, int peerPort, const std::wstring& reason) {
    if (!m_removing.insert(&socket).second) return;
    // Never inside the socket's own event: the connection is destroyed by a message.
    PostLambda([this, id = static_cast<const void*>(&socket), peerPort, reason] {
        m_removing.erase(id);
        m_service.Remove(id, peerPort, reason);
    });
}

void KeyValueServer::NoteUnserved(std::uint32_t account) {
    if (account == 0 || account == UnknownOwnerReport::c_noAccount) return;
    const auto now = std::chrono::steady_clock::now();
    // Now and then, not at every write: a flood of thousands of uids writes hundreds a second.
    if (++m_unservedWrites % c_unservedSweepEvery == 0) {
        std::erase_if(m_lastUnserved, [now](const auto& e) { return now - e.second >= c_turnMemory; });
    }
    m_lastUnserved[account] = now;
    UpdateTurns(account);
}

void KeyValueServer::UpdateTurns(std::uint32_t account) {
    if (account == 0) return;  // root's look-ups are expected
    const auto unserved = m_lastUnserved.find(account);
    const bool failedLately =
        unserved != m_lastUnserved.end() && std::chrono::steady_clock::now() - unserved->second < c_turnMemory;
    // A uid without an account has no logon session to write for: it takes no turn ahead.
    m_strangerWorkers.Prefer(account, m_acceptRates->HasAccount(account).value_or(false) && !failedLately);
}

std::unique_ptr<Utils::IVirtualDestroy> CreateKeyValueServer(int port, const WsServer::HandedSocket& handed,
                                                             const WsServer::ListenReport& report) {
    KeyValueServer::Options options = KeyValueServer::DefaultOptions(port);
    options.m_handedSocket = handed;
    auto server = std::make_unique<KeyValueServer>(options);
    if (report) server->SetListenReport(report);
    return server;
}

}  // namespace AppVdi::WinService
