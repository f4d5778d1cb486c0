#include "AppVdi/WinService/HostService.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>

#include "AppVdi/WinService/FindProcByPort.h"
#include "AppVdi/WinService/UserMatch.h"
#include "ObLogV2/ObLogTagV2.h"
#include "ObWebSock/WebSockHandle.h"
#include "ObWebSock/WebSockSrvOptions.h"
#include "Utils/CrossThreadRef.h"
#include "Utils/ExceptionInfo.h"
#include "iCore/MsgObjectPostProvider.h"

namespace AppVdi::WinService {

namespace {

// The system's parts where the settings leave them empty; the look-ups within the budget.
HostService::Settings WithDefaults(HostService::Settings settings) {
    const std::chrono::milliseconds budget = settings.m_lookups.m_budget;
    const auto lookup = [budget](const ObWebSock::SockAddrInfo& addr) {
        return FindProcByPort(addr.m_local, addr.m_remote, nullptr, budget);
    };
    if (!settings.m_setUp.m_identify) settings.m_setUp.m_identify = lookup;
    if (!settings.m_identifyUser) settings.m_identifyUser = lookup;
    if (!settings.m_acceptRates) settings.m_acceptRates = HostAcceptRates(HostService::c_acceptsPerSecondPerAccount);
    if (!settings.m_socketAccount) {
        settings.m_socketAccount = [](const ObWebSock::SockAddrInfo& addr) {
            return SocketAccount(addr.m_local, addr.m_remote);
        };
    }
    return settings;
}

}  // namespace

HostService::HostService(const ObLogV2::Log& log, const Settings& settings)
    : iCore::MsgObject(NotOwned),
      m_log(log, "ServiceSrv", ObLogV2::CtorMode::Unique, ObLogV2::ChildrenDetach::Forbid),
      m_settings(WithDefaults(settings)),
      m_lookupGate(m_log, m_settings.m_lookups, m_settings.m_socketAccount),
      m_userLookupGate(m_log, m_settings.m_lookups, m_settings.m_socketAccount),
      m_relayBudgets(m_settings.m_relayBytesPerAccount, m_settings.m_relayBytesPerHost),
      m_host(std::make_unique<Utils::CtRefImpl::CrossThreadRefHost>(*this)),
      m_starts(m_settings.m_starts) {
    m_strangerWorkers.SetServedShare(c_servedSetUpsAtOnce);
    // From a socket's thread; heard here as long as the service is there.
    const auto paused = m_host->CreateRef(
        [this](std::uint32_t account, bool fromDesktop, bool byHost) { OnRelayPaused(account, fromDesktop, byHost); });
    m_relayBudgets.OnPause([paused](std::uint32_t account, bool fromDesktop, bool byHost) {
        static_cast<void>(paused(account, fromDesktop, byHost));
    });
    // Until its session's user process has attached, a connection's frame above the early
    // bound could only be dropped: it is refused at its header, before its payload is
    // buffered (the session raises the bound then, Session::AttachUser).
    const std::size_t earlyFrameMax = SessionRelay::c_earlyLimits.m_bytes;
    // Before the hand-over too, one account's flood of connections must not take every
    // place in the listener's upgrade and hand-over queues.
    // Accepted apart: the floods' accepting and upgrade requests never run on this thread,
    // which relays every admitted session's frames; and what an account's flood hands over
    // to it (each one claimed, answered, looked up or refused here) has a rate bound.
    // The rate is the host's, shared with the key-value service's listener: any number of uids
    // hand over about what one flood could.
    WsServer::AccountCap accountCap{m_settings.m_socketAccount, m_settings.m_lookups.m_perAccount, true,
                                    c_acceptsPerSecondPerAccount, m_settings.m_acceptRates};
    // Floods' refused connections reconnect at once: they wait their turn in the kernel's queues
    // beside a caller's connection rather than fill the one queue and have it dropped.
    accountCap.m_listenQueues = c_hostListenQueues;
    accountCap.m_refusalHolds = HostRefusalHolds();
    // The user processes the sessions await connect back there: they pass uncounted (PublishAwaited).
    WsServer::AccountCap userCap = accountCap;
    userCap.m_awaitedComeBack = true;
    m_userSrv = std::make_unique<WsServer>(
        m_log, "SrvUser", 0, [this](std::unique_ptr<SockWrapper>&& s) { OnNewUserConnection(std::move(s)); },
        earlyFrameMax, settings.m_stallLimit, userCap, settings.m_userSocket);
    m_userSrv->SetHoldLimits({SockWrapper::c_maxHeldFrames, earlyFrameMax});
    m_jsSrv = std::make_unique<WsServer>(
        m_log, "SrvJs", settings.m_jsPort, [this](std::unique_ptr<SockWrapper>&& s) { OnNewJsConnection(std::move(s)); },
        earlyFrameMax, settings.m_stallLimit, accountCap, settings.m_jsSocket);
    // A desktop application may write a burst right after its handshake: its socket holds
    // what the session will hold for the user process.
    m_jsSrv->SetHoldLimits({SessionRelay::c_earlyLimits.m_frames, SessionRelay::c_earlyLimits.m_bytes});
}

HostService::~HostService() {
    m_handedUsers.clear();
    m_identifyingUsers.clear();
    m_waitingUsers.clear();
    m_sess.clear();
    m_jsSrv.reset();
    m_userSrv.reset();
    m_host.reset();  // the ends of starts still running are not heard any more
}

void HostService::SetListenReport(const ListenReport& report) {
    m_jsSrv->SetListenReport([report](int port, const std::wstring& error) { report("SrvJs", port, error); });
    m_userSrv->SetListenReport([report](int port, const std::wstring& error) { report("SrvUser", port, error); });
}

std::size_t HostService::StartedSessions() const {
    return static_cast<std::size_t>(std::count_if(m_sess.begin(), m_sess.end(), [](const Entry& e) {
        return e.m_session->GetStage() == Session::Stage::Started;
    }));
}

namespace {

bool Admitted(const Session& s) {
    const Session::Stage stage = s.GetStage();
    return stage == Session::Stage::Identified || stage == Session::Stage::Starting || stage == Session::Stage::Started;
}

// Its user process is starting, or started and not connected yet.
bool AwaitsUser(const Session& s) {
    const Session::Stage stage = s.GetStage();
    return !s.Ending() &&
           (stage == Session::Stage::Starting || (stage == Session::Stage::Started && !s.HasUserSocket()));
}

}  // namespace

std::size_t HostService::AdmittedSessions(std::uint32_t account) const {
    return static_cast<std::size_t>(std::count_if(m_sess.begin(), m_sess.end(), [account](const Entry& e) {
        return Admitted(*e.m_session) && e.m_session->Caller().m_uid == account;
    }));
}

void HostService::Stop(const std::wstring& reason, std::function<void()> stopped) {
    if (m_stopReason) return;
    m_stopReason = reason;
    m_stopped = std::move(stopped);
    m_log.Add(ObLogV2::TagInfo(), L"Stopping ({}): {} sessions are ended", reason, m_sess.size());
    // Their owners' sessions end: no one waits for them.
    m_identifyingUsers.clear();
    m_waitingUsers.clear();
    for (const Entry& e : m_sess) e.m_session->End(c_stopCloseCode, reason);
    if (m_sess.empty()) {
        PostLambda([this] { EndStop(); });
        return;
    }
    // A session ends once its desktop application has taken the close, or was cut for taking
    // nothing for the stall limit: no fixed wait of its own, only this bound on them all.
    RunDelayed([this] { EndStop(); }, static_cast<int>(m_settings.m_stopBound.count()), false);
}

void HostService::EndStop() {
    const std::function<void()> stopped = std::exchange(m_stopped, {});
    if (!stopped) return;
    if (!m_sess.empty()) {
        m_log.Add(ObLogV2::TagWarning(), "Stopped with {} sessions whose connections had not ended within {} ms",
                  m_sess.size(), m_settings.m_stopBound.count());
    }
    stopped();
}

void HostService::OnNewJsConnection(std::unique_ptr<SockWrapper>&& socket) {
    m_log.Add(ObLogV2::TagLogTrace(), "on new JS connection");
    if (m_stopReason) {
        // No session starts any more: the application hears why, as the ones served did.
        m_lookupGate.Refuse(std::move(socket), *m_stopReason, c_stopCloseCode);
        return;
    }
    m_relayPauses.Flush();
    m_hostRelayPauses.Flush();
    const int userPort = m_userSrv->ListenPort();
    if (userPort < 1) {
        m_log.Add(ObLogV2::TagError(), "Incoming JS connection is ignored because user listen port is not set!");
        return;  // the socket goes: the connection closes
    }
    const std::uint64_t id = ++m_lastId;
    LookupGate::Place place = m_lookupGate.Take(socket, [this, id] { OnLookupPlaceTaken(id); });
    if (!place.m_ticket) return;  // the socket is closing with its reason
    UpdateTurns(place.m_account);
    const auto started = std::chrono::steady_clock::now();
    Session::Events events{[this, id](Session&) { AsyncDeleteSession(id); },
                           [this](Session& s) { OnSessionIdentified(s); }, [this](Session& s) { OnSessionReady(s); },
                           [this](Session& s, const std::wstring& why) { OnCallerRefused(s, why); }};
    Session& session =
        *m_sess
             .emplace_back(Entry{id, std::make_unique<Session>(m_log, std::move(socket), userPort, std::move(events),
                                                               SetUpWorkersFor(place.m_account), m_settings.m_setUp)})
             .m_session;
    session.SetConnectBackLimit(m_settings.m_connectBackLimit);
    // Charged from now on: its early frames are bounded by their own caps until then.
    session.ChargeReadsTo(m_relayBudgets.For(place.m_account));
    if (AdmittedSessions(place.m_account) >= m_settings.m_caps.m_perAccount) {
        // Whoever the caller turns out to be, its account has all the sessions it may have: no
        // look-up is spent on it (a flood of them would take the processors from every account).
        session.RefuseUnidentified(place.m_account);
        Refuse(session, Admission::RefuseAccount);
        return;
    }
    session.Identify(place.m_account, std::move(place.m_ticket));
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    m_log.Add(ObLogV2::TagLogTrace(), "Session created in {} ms", ms.count());
}

SetUpWorkers& HostService::SetUpWorkersFor(std::uint32_t account) {
    if (account == 0) return m_workers;
    const bool underWay = std::any_of(m_sess.begin(), m_sess.end(), [account](const Entry& e) {
        const Session::Stage stage = e.m_session->GetStage();
        return e.m_session->Account() == account && (stage == Session::Stage::Identifying ||
                                                     stage == Session::Stage::Identified ||
                                                     stage == Session::Stage::Starting);
    });
    const auto unserved = m_lastUnserved.find(account);
    const bool recent =
        unserved != m_lastUnserved.end() && std::chrono::steady_clock::now() - unserved->second < c_strangerMemory;
    // An account that connects more than a few times a second floods: its first set-up is no
    // newcomer's either.
    const bool flooding =
        m_settings.m_acceptRates->Recent(account) > static_cast<double>(m_settings.m_acceptRates->GetLimits().m_kept);
    // A uid is not expected for being new: one without an account never gets a session (nor one
    // the user database has not answered for yet: a flood's uids wait for theirs).
    const bool hasAccount = m_settings.m_acceptRates->HasAccount(account).value_or(false);
    // An account served already that failed nothing lately is expected however many set-ups
    // it opens at once (an ordinary account's several sessions); its share of the threads
    // bounds it as any other's.
    if (hasAccount && Serves(account) && !FailedLately(account)) return m_workers;
    return !hasAccount || underWay || recent || flooding ? m_strangerWorkers : m_workers;
}

bool HostService::Serves(std::uint32_t account) const {
    return std::any_of(m_sess.begin(), m_sess.end(), [account](const Entry& e) {
        return e.m_session->Account() == account && e.m_session->HasUserSocket();
    });
}

bool HostService::FailedLately(std::uint32_t account) const {
    const auto unserved = m_lastUnserved.find(account);
    return unserved != m_lastUnserved.end() && std::chrono::steady_clock::now() - unserved->second < c_turnMemory;
}

std::shared_ptr<const AccountRelayBudgets> HostService::RelayBudgetsOf(std::uint32_t account) {
    const bool any = std::any_of(m_sess.begin(), m_sess.end(),
                                 [account](const Entry& e) { return e.m_session->Account() == account; });
    return any ? m_relayBudgets.For(account) : nullptr;
}

void HostService::OnRelayPaused(std::uint32_t account, bool fromDesktop, bool byHost) {
    const char* const side = fromDesktop ? "desktop applications" : "user processes";
    if (byHost) {
        if (m_hostRelayPauses.Refused(account)) {
            const ObWebSock::ReadBudgetPool& host = m_relayBudgets.HostPool(fromDesktop);
            m_log.Add(ObLogV2::TagInfo(),
                      "The relay bytes from the host's {} reached its bound of {} and uid {} holds more than its "
                      "share ({} accounts hold some): its sockets are read as they drain; further pauses are only "
                      "counted",
                      side, host.Bound(), account, host.Groups());
        }
        return;
    }
    if (m_relayPauses.Refused(account)) {
        m_log.Add(ObLogV2::TagInfo(),
                  "The relay bytes of uid {} from its {} reached its budget of {}: its sockets are read as they "
                  "drain; further pauses are only counted",
                  account, side, m_relayBudgets.BytesPerDirection());
    }
}

void HostService::OnLookupPlaceTaken(std::uint64_t id) {
    const auto it = std::find_if(m_sess.begin(), m_sess.end(), [id](const Entry& e) { return e.m_id == id; });
    if (it == m_sess.end() || it->m_session->GetStage() != Session::Stage::Identifying) return;
    Session& session = *it->m_session;
    const std::wstring text = c_lookupPlaceTakenText;
    session.Refuse(text);
    if (m_placesTaken.Refused(session.Account())) {
        m_log.Add(ObLogV2::TagWarning(), L"Service init error: {} (account {}); further ones are only counted", text, session.Account());
    }
}

void HostService::OnUserLookupPlaceTaken(std::uint64_t id) {
    const auto it = m_identifyingUsers.find(id);
    if (it == m_identifyingUsers.end()) return;
    std::unique_ptr<SockWrapper> socket = std::move(it->second);
    m_identifyingUsers.erase(it);
    m_userLookupGate.Refuse(std::move(socket), c_lookupPlaceTakenText);
}

void HostService::OnCallerRefused(const Session& session, const std::wstring& why) {
    if (m_callerRefusals.Refused(session.Account())) {
        m_log.Add(ObLogV2::TagWarning(),
                  L"Service init error: {} (uid {}); further callers refused so are only counted", why,
                  session.Account());
    }
}

void HostService::OnSessionIdentified(Session& session) {
    m_callerRefusals.Flush();
    std::vector<std::uint32_t> admitted;
    for (const Entry& e : m_sess) {
        if (e.m_session.get() != &session && Admitted(*e.m_session)) admitted.push_back(e.m_session->Caller().m_uid);
    }
    const Admission admission = AdmitSession(admitted, session.Caller().m_uid, m_settings.m_caps);
    if (admission != Admission::Admit) {
        Refuse(session, admission);
        return;
    }
    m_refusals.Flush();
    StartNextOf(session.Caller().m_luid);
}

void HostService::Refuse(Session& session, Admission why) {
    const std::wstring text = RefusalText(why);
    session.Refuse(text);  // first: the count below is of the others
    if (m_refusals.Refused(session.Caller().m_uid)) {
        m_log.Add(ObLogV2::TagWarning(),
                  L"Service init error: {} (account {}, {} sessions let in); further refusals are only counted",
                  text, session.Caller().m_uid, AdmittedSessions(session.Caller().m_uid));
    }
}

void HostService::StartNextOf(const std::wstring& luid) {
    // One start per logon session at a time, in arrival order: a second one could start a
    // second user process before the first is known.
    if (m_starting.count(luid) != 0) return;
    if (std::any_of(m_startsAsked.begin(), m_startsAsked.end(), [&luid](const auto& e) { return e.second == luid; })) {
        return;  // its next waits for its turn already
    }
    const auto next = std::find_if(m_sess.begin(), m_sess.end(), [&luid](const Entry& e) {
        return e.m_session->GetStage() == Session::Stage::Identified && e.m_session->Caller().m_luid == luid;
    });
    if (next == m_sess.end()) return;
    m_startsAsked.emplace(next->m_id, luid);
    m_starts.Ask(next->m_id, next->m_session->Caller().m_uid);
    RunStarts();
}

void HostService::RunStarts() {
    std::vector<std::wstring> again;  // logon sessions whose start went to no one
    for (const std::uint64_t id : m_starts.TakeReady()) {
        const auto asked = m_startsAsked.find(id);
        const std::wstring luid = asked == m_startsAsked.end() ? std::wstring() : asked->second;
        if (asked != m_startsAsked.end()) m_startsAsked.erase(asked);
        const auto it = std::find_if(m_sess.begin(), m_sess.end(), [id](const Entry& e) { return e.m_id == id; });
        if (it == m_sess.end() || it->m_session->GetStage() != Session::Stage::Identified) {
            m_starts.Ended(id);
            if (!luid.empty()) again.push_back(luid);
            continue;
        }
        m_starting.insert(luid);
        it->m_session->Spawn(m_host->CreateRef([this, id, luid] { OnStartEnded(id, luid); }).AsFunction());
    }
    PublishAwaited();
    for (const std::wstring& luid : again) StartNextOf(luid);
    ArmStartTimer();
}

void HostService::ArmStartTimer() {
    const std::optional<std::chrono::steady_clock::time_point> due = m_starts.NextDue();
    if (!due || (m_startTimerDue && *m_startTimerDue <= *due)) return;  // none, or one armed comes first
    m_startTimerDue = *due;
    const std::uint64_t timer = ++m_startTimer;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*due - std::chrono::steady_clock::now());
    RunDelayed(
        [this, timer] {
            if (timer != m_startTimer) return;  // an earlier one was armed since, and ran
            m_startTimerDue.reset();
            RunStarts();
        },
        static_cast<int>(std::max<std::int64_t>(wait.count(), 1)), false);
}

void HostService::PublishAwaited() {
    std::map<std::uint32_t, std::size_t> awaited;
    for (const Entry& e : m_sess) {
        const std::uint32_t account = e.m_session->Caller().m_uid;
        if (account != 0) awaited[account] += AwaitsUser(*e.m_session) ? 1 : 0;
    }
    for (const auto& [account, count] : m_awaitedTold) awaited.try_emplace(account, 0);
    for (const auto& [account, count] : awaited) {
        const auto told = m_awaitedTold.find(account);
        if (count != (told == m_awaitedTold.end() ? 0 : told->second)) {
            m_settings.m_acceptRates->SetAwaited(account, count);
        }
    }
    std::erase_if(awaited, [](const auto& entry) { return entry.second == 0; });
    m_awaitedTold = std::move(awaited);
}

void HostService::OnStartEnded(std::uint64_t id, const std::wstring& luid) {
    m_starting.erase(luid);
    m_starts.Ended(id);
    PublishAwaited();
    StartNextOf(luid);
    RunStarts();          // another account's start may have waited for this one's end
    RetryWaitingUsers();  // a process whose start ended unreported is a stranger now
}

void HostService::OnSessionReady(Session& session) {
    std::uint64_t id = 0;
    for (const Entry& e : m_sess) {
        if (e.m_session.get() == &session) id = e.m_id;
        Session& older = *e.m_session;
        if (&older == &session || older.Ending() || older.Luid().empty() || older.Luid() != session.Luid()) continue;
        // An older session whose desktop application has left is no one's: only the
        // replacement of a live one is worth a line (a loop of connections leaves many).
        m_log.Add(older.DesktopLeft() ? ObLogV2::TagLogTrace() : ObLogV2::TagInfo(),
                  L"Duplicated LUID '{}' session, going to delete old one", session.Luid());
        // A live one replaced before it served long: its account's further starts are paced.
        if (!older.DesktopLeft()) {
            const std::uint32_t account = older.Caller().m_uid;  // whose starts are counted
            m_starts.NoteReplaced(account, older.ServedFor(std::chrono::steady_clock::now()));
            const auto pace = std::chrono::duration_cast<std::chrono::milliseconds>(m_starts.PaceOf(account));
            if (pace.count() > 0 && m_pacedStarts.Refused(account)) {
                m_log.Add(ObLogV2::TagWarning(),
                          "Sessions of uid {} replace one another before each serves {} ms: its next user process "
                          "starts {} ms after the one before; further ones are only counted",
                          account, m_settings.m_starts.m_servedEnough.count(), pace.count());
            }
        }
        // Its application hears of each send it will get no answer to, then why it is closed;
        // the session goes once both its connections have ended.
        older.End(c_replacedCloseCode, c_replacedReason);
    }
    ServeHandedConnection(session, id);
    RetryWaitingUsers();
}

void HostService::ServeHandedConnection(Session& session, std::uint64_t id) {
    const std::shared_ptr<Platform::UniqueFd> connection = session.TakeHandedConnection();
    if (!connection || !*connection) return;  // its process connects back to the listener
    // As the user listener's connections: early frames bounded until the session attaches.
    ObWebSock::WebSockSrvOptions options;
    options.m_readMessageMax = SessionRelay::c_earlyLimits.m_bytes;
    options.m_stallLimit = m_settings.m_stallLimit;
    ObWebSock::WebSockHandle handle = ObWebSock::WebSockHandle::OfConnected(std::move(*connection), options);
    // Both run inside the socket's own event: what they do waits for the next turn.
    auto socket = std::make_unique<SockWrapper>(
        handle, [this, id](SockWrapper&) { PostLambda([this, id] { OnHandedConnected(id); }); }, m_log,
        [this, id](SockWrapper&) { PostLambda([this, id] { m_handedUsers.erase(id); }); });
    socket->SetHoldLimits({SockWrapper::c_maxHeldFrames, SessionRelay::c_earlyLimits.m_bytes});
    m_handedUsers[id] = std::move(socket);
}

void HostService::OnHandedConnected(std::uint64_t id) {
    const auto handed = m_handedUsers.find(id);
    if (handed == m_handedUsers.end()) return;
    std::unique_ptr<SockWrapper> socket = std::move(handed->second);
    m_handedUsers.erase(handed);
    const auto entry = std::find_if(m_sess.begin(), m_sess.end(), [id](const Entry& e) { return e.m_id == id; });
    // Its session ended (replaced, stopped) or took another connection meanwhile: this one
    // closes as it goes, and its process ends as one its service let go.
    if (entry == m_sess.end() || !AwaitsUser(*entry->m_session)) return;
    Attach(*entry->m_session, std::move(socket));
}

// The owner of a user connection as it comes back from a worker.
struct HostService::UserLookup {
    std::uint32_t m_account = 0;  // the socket's, as the kernel recorded it
    std::optional<ProcInfo> m_owner;
    std::wstring m_error;
};

void HostService::OnNewUserConnection(std::unique_ptr<SockWrapper>&& socket) {
    m_log.Add(ObLogV2::TagLogTrace(), "on new user connection");
    if (m_stopReason) return;  // every session has ended: the socket goes, the connection closes
    const std::optional<ObWebSock::SockAddrInfo> addr = socket->Socket().GetAddrInfo();
    if (!addr) {
        m_log.Add(ObLogV2::TagWarning(), "The user connection has no address information");
        return;
    }
    // The lookup scans the host's processes, which takes long on a busy host: on this thread
    // it would hold up every session's relay meanwhile.
    const std::uint64_t id = ++m_lastUserLookup;
    LookupGate::Place place = m_userLookupGate.Take(
        socket, [this, id] { OnUserLookupPlaceTaken(id); },
        [this](std::uint32_t account) { return AwaitingUsersOf(account); });
    if (!place.m_ticket) return;
    m_identifyingUsers.emplace(id, std::move(socket));
    auto done = m_host->CreateRef([this, id](const UserLookup& lookup) { OnUserIdentified(id, lookup); });
    // Root's and an awaited user process's connection are expected; any other is a stranger's.
    SetUpWorkers& workers =
        place.m_account == 0 || AwaitingUsersOf(place.m_account) > 0 ? m_workers : m_strangerWorkers;
    UpdateTurns(place.m_account);
    workers.Post(place.m_account, [addr = *addr, identify = m_settings.m_identifyUser, done, account = place.m_account,
                                   ticket = std::move(place.m_ticket)] {
        if (LookupQuota::Evicted(ticket)) return;  // its connection is gone: no one to tell
        UserLookup lookup;
        lookup.m_account = account;
        try {
            lookup.m_owner = identify(addr);
        } catch (const std::exception& e) {
            lookup.m_error = Utils::ExceptionInfo(e).m_messageText;
        }
        static_cast<void>(done(lookup));
    });
}

void HostService::OnUserIdentified(std::uint64_t id, const UserLookup& lookup) {
    const auto it = m_identifyingUsers.find(id);
    if (it == m_identifyingUsers.end()) return;
    std::unique_ptr<SockWrapper> socket = std::move(it->second);
    m_identifyingUsers.erase(it);
    if (!lookup.m_owner) {
        if (m_userLookupRefusals.Refused(lookup.m_account)) {
            m_log.Add(ObLogV2::TagWarning(),
                      L"User connection of uid {} refused: {}; further refusals are only counted",
                      lookup.m_account, lookup.m_error);
        }
        // Its own user process may be the one refused: should it end before it connects,
        // its session says why.
        for (const Entry& e : m_sess) {
            if (e.m_session->Caller().m_uid == lookup.m_account) e.m_session->NoteUserLookupFault(lookup.m_error);
        }
        NoteUnserved(lookup.m_account);
        return;
    }
    m_userLookupRefusals.Flush();
    m_strangers.Flush();
    TryAttachUser(std::move(socket), *lookup.m_owner);
}

void HostService::TryAttachUser(std::unique_ptr<SockWrapper> socket, const ProcInfo& owner) {
    std::vector<SpawnedUser> spawned;
    spawned.reserve(m_sess.size());
    // A session that is ending (replaced) serves no process any more: as one that started none.
    for (const Entry& e : m_sess) {
        const Session& s = *e.m_session;
        spawned.push_back({s.Ending() ? 0 : s.UserPid(), s.Luid()});
    }
    std::size_t index = 0;
    try {
        index = MatchUserConnection(spawned, owner);
    } catch (const std::exception& e) {
        // The start's result comes from a worker: the process it started may connect first.
        const bool starting = std::any_of(m_sess.begin(), m_sess.end(), [](const Entry& e) {
            const Session::Stage stage = e.m_session->GetStage();
            return stage == Session::Stage::Identifying || stage == Session::Stage::Identified ||
                   stage == Session::Stage::Starting;
        });
        if (starting && WaitingUsersOf(owner.m_uid) < c_maxWaitingUsersPerAccount) {
            m_log.Add(ObLogV2::TagLogTrace(), "user connection of PID {} waits for a session that is starting",
                      owner.m_pid);
            m_waitingUsers.push_back({std::move(socket), owner});
            return;
        }
        // Anyone on the host can reach the listener: a stranger is refused, the service goes
        // on, and a run of them, of any number of accounts, is one line.
        if (m_strangers.Refused(owner.m_uid)) {
            m_log.Add(ObLogV2::TagWarning(), L"{} (uid {}); further ones are only counted",
                      Utils::ExceptionInfo(e).m_messageText, owner.m_uid);
        }
        NoteUnserved(owner.m_uid);
        return;
    }
    Session& session = *m_sess[index].m_session;
    if (session.HasUserSocket()) {
        session.GetLog().Add(ObLogV2::TagWarning(), "User socket is already set, extra socket is ignored");
        return;
    }
    Attach(session, std::move(socket));
}

void HostService::Attach(Session& session, std::unique_ptr<SockWrapper> socket) {
    session.AttachUser(std::move(socket));
    PublishAwaited();
    UpdateTurns(session.Account());
}

void HostService::UpdateTurns(std::uint32_t account) {
    if (account == 0) return;  // root's own threads serve it
    const bool served = Serves(account);
    const bool failedLately = FailedLately(account);
    // A uid without an account never gets a session: it takes no turn ahead of anyone (nor
    // one not known yet: its next event tells).
    const bool hasAccount = m_settings.m_acceptRates->HasAccount(account).value_or(false);
    // One it serves already has its further set-ups side by side: a flood's are never served.
    m_strangerWorkers.Prefer(account, hasAccount && (served || !failedLately), hasAccount && served);
}

void HostService::NoteUnserved(std::uint32_t account) {
    if (account == 0) return;
    const auto now = std::chrono::steady_clock::now();
    // Now and then, not at every write: a flood of thousands of uids writes hundreds a second.
    if (++m_unservedWrites % c_unservedSweepEvery == 0) {
        std::erase_if(m_lastUnserved, [now](const auto& e) { return now - e.second >= c_turnMemory; });
    }
    m_lastUnserved[account] = now;
    UpdateTurns(account);
}

std::size_t HostService::WaitingUsersOf(std::uint32_t account) const {
    return static_cast<std::size_t>(std::count_if(m_waitingUsers.begin(), m_waitingUsers.end(),
                                                  [account](const WaitingUser& w) { return w.m_owner.m_uid == account; }));
}

std::size_t HostService::AwaitingUsersOf(std::uint32_t account) const {
    return static_cast<std::size_t>(std::count_if(m_sess.begin(), m_sess.end(), [account](const Entry& e) {
        return e.m_session->Caller().m_uid == account && AwaitsUser(*e.m_session);
    }));
}

void HostService::RetryWaitingUsers() {
    std::vector<WaitingUser> waiting;
    waiting.swap(m_waitingUsers);
    for (WaitingUser& w : waiting) TryAttachUser(std::move(w.m_socket), w.m_owner);
}

void HostService::AsyncDeleteSession(std::uint64_t id) {
    PostLambda([this, id] {
        const auto it = std::find_if(m_sess.begin(), m_sess.end(), [id](const Entry& e) { return e.m_id == id; });
        if (it == m_sess.end()) return;
        // Only a session that served (its user process attached) is a state of the service.
        const bool served = it->m_session->HasUserSocket();
        const std::uint32_t account = it->m_session->Account();
        m_sess.erase(it);
        if (const auto asked = m_startsAsked.find(id); asked != m_startsAsked.end()) {
            // Its start waited for its turn: the logon session's next one asks in its place.
            const std::wstring luid = asked->second;
            m_starts.Cancel(id);
            m_startsAsked.erase(asked);
            StartNextOf(luid);
        }
        PublishAwaited();
        if (served) {
            UpdateTurns(account);
        } else {
            NoteUnserved(account);
        }
        m_log.Add(served ? ObLogV2::TagInfo() : ObLogV2::TagLogTrace(), "Session closed, {} left", m_sess.size());
        if (m_stopReason && m_sess.empty()) {
            EndStop();
            return;
        }
        RetryWaitingUsers();  // a session that failed to start is gone: its waiters are strangers
    });
}

}  // namespace AppVdi::WinService
