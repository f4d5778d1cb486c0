#pragma once

// The host service's sessions: the desktop applications connect to "SrvJs", each
// connection becomes a Session that starts its user process. A user process the service
// starts is handed its connection at the start (SpawnUserProcess): the session serves the
// other end at once, with no listener, queue or look-up between them, however many
// connections others keep in flight. A process started otherwise (a set-up's own start)
// connects to "SrvUser" (a port the system picks) and is attached to the session that started
// it; one that connects before its session has the start's result waits for it. Both
// listen on 127.0.0.1. A session whose user process has started replaces an older one of
// the same logon session. Look-ups are bounded and fair: at hand-over each connection's
// account is read from the kernel's record of the peer's socket; over its account's or the
// host's cap of connections being looked up (LookupQuota) it is closed before any process
// scan; the look-ups and starts run on the set-up workers in turns between accounts, each
// look-up within a budget of its own work; those of callers not expected on few threads of
// their own at a lower priority. Spawning is bounded: once its caller is known, a session is let
// in only under its account's and the host's caps (SessionAdmission), and starts its user
// process only while no other start of its logon session runs (it waits for that one's
// result first), and in its account's turn under the host's bounds on starts (HostStarts: at
// once and a second; root's and a newcomer's never wait; an account whose live sessions
// replace one another before they serve long is paced). A session replaced by a newer one of
// its logon session, and every session at the service's stop, answers each "send" it has not
// delivered an answer to and is closed with a close frame that says why (Session::End). A
// message object: made, used and destroyed on the service's thread.
//
// Usage (on the service's thread):
//     m_service = std::make_unique<HostService>(m_log, HostService::Settings{jsPort});

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "AppVdi/WinService/HostStarts.h"
#include "AppVdi/WinService/LookupGate.h"
#include "AppVdi/WinService/LookupQuota.h"
#include "AppVdi/WinService/RelayBudgets.h"
#include "AppVdi/WinService/Session.h"
#include "AppVdi/WinService/SessionAdmission.h"
#include "AppVdi/WinService/SetUpWorkers.h"
#include "AppVdi/WinService/SockWrapper.h"
#include "AppVdi/WinService/WsServer.h"
#include "ObLogV2/AccountRefusalRuns.h"
#include "ObLogV2/ObLogNodeV2.h"
#include "ObLogV2/ObLogTagV2.h"
#include "ObWebSock/WebSockOptions.h"
#include "iCore/MsgObject.h"

namespace Utils::CtRefImpl {
template <int N>
class CrossThreadRefHostEx;
}

namespace AppVdi::WinService {

class HostService : public iCore::MsgObject {
public:
    // The close of a desktop application's connection when a newer one of its logon session
    // replaces it, and when the service stops.
    static constexpr std::uint16_t c_replacedCloseCode = 1000;
    static constexpr const wchar_t* c_replacedReason = L"replaced by a newer connection";
    static constexpr std::uint16_t c_stopCloseCode = 1001;
    // The most a stop waits for the sessions' connections to end. Each session waits for its
    // desktop application by the stall rule, as after a lost user process: one that takes bytes
    // reads its answers and the close at its pace, one that takes nothing for the stall limit is
    // cut. This bounds them all, below the service manager's stop time-out (the unit's 90 s),
    // so that the process still ends in its own way.
    static constexpr std::chrono::milliseconds c_stopBound{60000};
    // Connections of one account (root's not counted) the host's listeners accept a second: a
    // bound on what a flood costs the thread that relays (the host's bound: HostAcceptRates).
    static constexpr std::size_t c_acceptsPerSecondPerAccount = c_accountAcceptsPerSecond;
    // The threads that set strangers up at once (SetUpWorkers at Priority::Lowest).
    static constexpr std::size_t c_strangerThreads = 2;
    // The set-ups an account with a session served runs at once there (an ordinary account
    // opening several sessions at once has them served side by side, whatever others flood).
    static constexpr std::size_t c_servedSetUpsAtOnce = 4;

    struct Settings {
        int m_jsPort = 0;
        Session::SetUp m_setUp;  // empty members: the system's lookup and start
        SessionCaps m_caps;
        // How long a desktop application or user process may leave the relay's writes
        // untaken before its connection is cut (zero: no limit).
        std::chrono::milliseconds m_stallLimit = ObWebSock::c_defaultStallLimit;
        // Who holds the far end of a user listener's connection; empty: FindProcByPort.
        Session::IdentifyFn m_identifyUser = {};
        // How long a started user process may take to connect back to its session.
        std::chrono::milliseconds m_connectBackLimit = Session::c_connectBackLimit;
        // Connections of both listeners whose caller is being looked up, and the budget of
        // the system's look-ups (the empty identify functions').
        LookupLimits m_lookups = {};
        // The account of a connection's peer socket; empty: the kernel's (SocketAccount).
        SocketAccountFn m_socketAccount = {};
        // The relay bytes each account's sessions may hold together, each way (RelayBudgets).
        std::size_t m_relayBytesPerAccount = RelayBudgets::c_defaultBytesPerAccount;
        // The most a stop waits for the sessions' connections to end (Stop).
        std::chrono::milliseconds m_stopBound = c_stopBound;
        // ... and the host's accounts together, each way (past it, accounts above their shares wait).
        std::size_t m_relayBytesPerHost = RelayBudgets::c_defaultBytesPerHost;
        // The accept rates the listeners share with the host's others; empty: HostAcceptRates.
        std::shared_ptr<ObWebSock::AcceptRates> m_acceptRates = {};
        // Listening sockets handed over (by the service manager) for the desktop applications
        // and the user processes, served in place of m_jsPort and a port of the system's choice;
        // empty: those are bound.
        WsServer::HandedSocket m_jsSocket = {};
        WsServer::HandedSocket m_userSocket = {};
        // The host's bounds on user-process starts.
        HostStarts::Limits m_starts = {};
    };

    // log: the parent of the node "ServiceSrv".
    HostService(const ObLogV2::Log& log, const Settings& settings);
    ~HostService() override;
    HostService(const HostService&) = delete;
    HostService& operator=(const HostService&) = delete;

    // -1 until the listener has started.
    int JsPort() const { return m_jsSrv->ListenPort(); }
    int UserPort() const { return m_userSrv->ListenPort(); }
    // Told once for each of the two listeners, by its name ("SrvJs", "SrvUser"), how its start
    // went (WsServer::SetListenReport).
    using ListenReport = std::function<void(const std::string& name, int port, const std::wstring& error)>;
    void SetListenReport(const ListenReport& report);
    std::size_t Sessions() const { return m_sess.size(); }
    // Sessions whose caller passed the look-up and whose user process has started: those it
    // relays (an ended one not yet deleted is not counted).
    std::size_t StartedSessions() const;
    // Sessions let in (waiting to start, starting or started) of that account.
    std::size_t AdmittedSessions(std::uint32_t account) const;
    // The relay budgets of the account's sessions; empty for an account without sessions.
    std::shared_ptr<const AccountRelayBudgets> RelayBudgetsOf(std::uint32_t account);
    // Ends every session with the stop's reason (Session::End: it reads its desktop application
    // no further, refuses each send read and not answered, then closes with c_stopCloseCode)
    // and refuses new connections; stopped runs once every session has gone, each by the stall
    // rule, at the latest after the settings' m_stopBound. Once.
    void Stop(const std::wstring& reason, std::function<void()> stopped);
    // The node "ServiceSrv", for the owner's own records.
    ObLogV2::Log& GetLog() { return m_log; }

private:
    void OnNewJsConnection(std::unique_ptr<SockWrapper>&& socket);
    void OnNewUserConnection(std::unique_ptr<SockWrapper>&& socket);
    struct UserLookup;
    void OnUserIdentified(std::uint64_t id, const UserLookup& lookup);
    void OnSessionIdentified(Session& session);
    void OnSessionReady(Session& session);
    // The start of session id (of that logon session) has ended: the next session waiting for
    // it may start, and another account's in the host's bounds.
    void OnStartEnded(std::uint64_t id, const std::wstring& luid);
    // The logon session's next session let in asks the host for its start.
    void StartNextOf(const std::wstring& luid);
    // Starts what the host's bounds let start now; waits on a timer for the next that waits on time.
    void RunStarts();
    void ArmStartTimer();
    void Refuse(Session& session, Admission why);
    // Attaches the user connection of owner to its session, or keeps it while a session is
    // still starting; refuses it (logged) otherwise.
    void TryAttachUser(std::unique_ptr<SockWrapper> socket, const ProcInfo& owner);
    void RetryWaitingUsers();
    std::size_t WaitingUsersOf(std::uint32_t account) const;
    // The account's sessions whose started user process has not connected yet (or whose start
    // runs): their connections back pass the user listener's look-up caps.
    std::size_t AwaitingUsersOf(std::uint32_t account) const;
    // Tells the accept rates how many connections back each account's sessions await now, so
    // many of its connections to the user listener passing uncounted (AcceptRates::SetAwaited).
    void PublishAwaited();
    // The workers of a desktop application's set-up: those of the expected unless the account
    // (root aside) has no entry in the user database (no session could start for it), or has a
    // set-up under way already, or had one fail or be refused within the
    // last c_strangerMemory (a flood's connections come one after the other), or connected
    // more than its kept few times within about the last second (AcceptRates).
    SetUpWorkers& SetUpWorkersFor(std::uint32_t account);
    // The account's set-ups among the strangers' go ahead of those of accounts that only flood
    // while the service serves it a session (its user process attached) or none of its
    // set-ups and user connections went unserved (failed, refused, left) within the last
    // c_turnMemory: however many uids flood, an account below its caps gets its further
    // sessions within seconds, and a flood's uids, whose connections go unserved, wait behind.
    void UpdateTurns(std::uint32_t account);
    // A session of the account has its user process connected.
    bool Serves(std::uint32_t account) const;
    // A set-up or user connection of the account went unserved within c_turnMemory.
    bool FailedLately(std::uint32_t account) const;
    // A set-up or user connection of the account served no one: noted, and its turns updated.
    void NoteUnserved(std::uint32_t account);
    // A session still being looked up whose place went to an account that holds fewer.
    void OnLookupPlaceTaken(std::uint64_t id);
    // The same for a user connection (a stranger's: a session's own is never taken).
    void OnUserLookupPlaceTaken(std::uint64_t id);
    // Posts the deletion; a session gone meanwhile (an older duplicate) is not searched by
    // its address, which a newer session may have taken.
    void AsyncDeleteSession(std::uint64_t id);
    // An account's sockets of one side wait for its relay budget (or the host's) to drain.
    void OnRelayPaused(std::uint32_t account, bool fromDesktop, bool byHost);
    // A desktop application refused for what it did (Session::Events::m_callerRefused).
    void OnCallerRefused(const Session& session, const std::wstring& why);
    // The connection handed to the session's user process at its start: served at once, and
    // attached once its upgrade is done (OnHandedConnected).
    void ServeHandedConnection(Session& session, std::uint64_t id);
    void OnHandedConnected(std::uint64_t id);
    // The attach's bookkeeping: the awaited counts and the account's turns.
    void Attach(Session& session, std::unique_ptr<SockWrapper> socket);
    void EndStop();

    struct Entry {
        std::uint64_t m_id;
        std::unique_ptr<Session> m_session;
    };

    ObLogV2::Log m_log;
    Settings m_settings;
    LookupGate m_lookupGate;      // the desktop applications' listener's
    LookupGate m_userLookupGate;  // the user processes' listener's: a stranger's flood there
                                  // takes no place of a user process connecting back
    SetUpWorkers m_workers;
    // The set-ups of callers the service does not expect (an account that has one under way
    // already, a user connection of no session's account): few threads at a lower priority and
    // a share of a processor each, in turns between accounts, so that any number of uids' work
    // outweighs neither the thread that relays nor the user processes starting, nor takes the
    // threads of those expected (root, a user process connecting back, an account with nothing
    // under way).
    SetUpWorkers m_strangerWorkers{1, 1, c_strangerThreads, SetUpWorkers::c_defaultIdleLimit,
                                   Platform::Thread::Priority::Lowest, SetUpWorkers::c_strangersProcessorShare};
    RelayBudgets m_relayBudgets;
    std::unique_ptr<Utils::CtRefImpl::CrossThreadRefHostEx<1>> m_host;  // the starts' ends come back here
    std::unique_ptr<WsServer> m_userSrv;
    std::unique_ptr<WsServer> m_jsSrv;
    struct WaitingUser {
        std::unique_ptr<SockWrapper> m_socket;
        ProcInfo m_owner;
    };
    // Per account (the owner's uid): another account's unmatched connections never take the
    // places of a session's own user process. An account's own are its to spend.
    static constexpr std::size_t c_maxWaitingUsersPerAccount = 16;

    static constexpr std::chrono::seconds c_strangerMemory{2};
    static constexpr std::chrono::seconds c_turnMemory{60};
    static constexpr std::uint64_t c_unservedSweepEvery = 256;
    // When each account's last set-up or user connection that served no one (failed, refused,
    // left) went; entries older than c_turnMemory are dropped now and then as newer ones are
    // written.
    std::map<std::uint32_t, std::chrono::steady_clock::time_point> m_lastUnserved;
    std::uint64_t m_unservedWrites = 0;

    std::vector<Entry> m_sess;  // in creation order
    std::map<std::uint32_t, std::size_t> m_awaitedTold;  // PublishAwaited's last counts, none nil
    std::vector<WaitingUser> m_waitingUsers;  // oldest first
    // User connections whose owner the workers are looking up, by lookup number.
    std::map<std::uint64_t, std::unique_ptr<SockWrapper>> m_identifyingUsers;
    // Handed connections whose upgrade is under way, by their session's number.
    std::map<std::uint64_t, std::unique_ptr<SockWrapper>> m_handedUsers;
    std::uint64_t m_lastUserLookup = 0;
    // Logon sessions whose turn to start a user process is held: from the start until that
    // process connects or its set-up ends (or its session is gone).
    std::set<std::wstring> m_starting;
    HostStarts m_starts;
    std::map<std::uint64_t, std::wstring> m_startsAsked;  // waiting in m_starts: the logon session of each
    std::uint64_t m_startTimer = 0;  // the number of the timer armed last; an older one does nothing
    std::optional<std::chrono::steady_clock::time_point> m_startTimerDue;
    ObLogV2::AccountRefusalRuns m_pacedStarts{m_log, ObLogV2::TagWarning(), "paced starts"};
    // User connections whose owner could not be told, and desktop applications refused for
    // what they did: one run for the host each, however many accounts take part.
    ObLogV2::AccountRefusalRuns m_userLookupRefusals{m_log, ObLogV2::TagWarning(), "user connections refused"};
    ObLogV2::AccountRefusalRuns m_callerRefusals{m_log, ObLogV2::TagWarning(), "callers refused"};
    ObLogV2::AccountRefusalRuns m_placesTaken{m_log, ObLogV2::TagWarning(),
                                              "connections whose look-up place went to another account"};
    ObLogV2::AccountRefusalRuns m_strangers{m_log, ObLogV2::TagWarning(), "user connections of no session refused"};
    ObLogV2::AccountRefusalRuns m_refusals{m_log, ObLogV2::TagWarning(),
                                           "connections refused over a session cap"};
    // Accounts decide how often their reading pauses: one line a run for the host.
    ObLogV2::AccountRefusalRuns m_relayPauses{m_log, ObLogV2::TagInfo(), "pauses at the relay budget"};
    ObLogV2::AccountRefusalRuns m_hostRelayPauses{m_log, ObLogV2::TagInfo(), "pauses at the host's relay bound"};
    std::uint64_t m_lastId = 0;
    // From Stop on: the stop's reason, and what runs once the sessions have gone.
    std::optional<std::wstring> m_stopReason;
    std::function<void()> m_stopped;
};

}  // namespace AppVdi::WinService
