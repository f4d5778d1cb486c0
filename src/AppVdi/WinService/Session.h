#pragma once

// One desktop application's connection (Js) joined with the user process started for it
// in the caller's logon session (User). Its set-up runs in two steps on the service's
// set-up workers, so that no session waits for another's and none holds a thread: first
// the caller is found; its owner then lets it start its user process (Spawn) or refuses it
// (Refuse), now or once another start has ended; each result comes back as a message. It
// relays text frames both ways (SessionRelay), reports a failed or refused set-up
// ("Service init error: ...", also for a user process that ends, or does not connect back
// in time, before it connects: UserStartWatch; then a close frame with the reason) and a
// lost user process ("User socket is
// disconnected", with the reason when the service cut it for reading nothing) to the
// desktop application as an "error" message, and asks its owner to delete it when either
// side fails. A lost user process first has each "send" it has not answered refused with an
// "error" naming it, and the desktop application's connection ends with a close frame
// (c_userLostCloseCode) behind them. A session its owner ends (End: the service stops, or a
// newer session of its logon session replaces it) answers its unanswered sends the same
// way, then closes both connections with a close frame of that code and reason, and asks to
// be deleted once both have ended. A message object: made, used and destroyed on the
// service's thread.
//
// Usage (in the service, on its thread):
//     auto s = std::make_unique<Session>(m_log, std::move(jsSock), userPort, events, m_workers, setUp);
//     s->Identify(uid, ticket);   // the socket's account and its place in the look-up quota
//     ... events.m_identified:  s.Spawn(startEnded)  or  s.Refuse(L"too many ...")
//     s->AttachUser(std::move(userSock));   // the started process connected

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AppVdi/WinService/FindProcByPort.h"
#include "AppVdi/WinService/LookupQuota.h"
#include "AppVdi/WinService/RelayBudgets.h"
#include "AppVdi/WinService/SessionEnd.h"
#include "AppVdi/WinService/SessionRelay.h"
#include "AppVdi/WinService/SockWrapper.h"
#include "ObLogV2/ObLogNodeV2.h"
#include "ObWebSock/WebSocket.h"
#include "iCore/MsgObject.h"

namespace Utils::CtRefImpl {
template <int N>
class CrossThreadRefHostEx;
}

namespace AppVdi::WinService {

class SetUpWorkers;
class UserStartWatch;

class Session : public iCore::MsgObject, public ObWebSock::IWebSockEvents {
public:
    using SessionFn = std::function<void(Session&)>;
    // Who is calling: the owner of the Js socket's peer end. Throws when it cannot be told.
    using IdentifyFn = std::function<ProcInfo(const ObWebSock::SockAddrInfo& js)>;
    // Starts the caller's user process; returns it, throws on failure.
    using SpawnFn = std::function<ProcInfo(const ProcInfo& caller, int userPort)>;
    // The blocking steps, run on the set-up workers; empty ones: FindProcByPort, SpawnUserProcess
    // (with the system's start, its CheckAccountCanStart runs first: a given start checks its own).
    struct SetUp {
        IdentifyFn m_identify;
        SpawnFn m_spawn;
    };
    // What the owner hears, on the service's thread.
    struct Events {
        SessionFn m_delete;      // called once, to have the session deleted (it must only post that)
        SessionFn m_identified;  // Caller() is known: the owner calls Spawn or Refuse, now or later
        SessionFn m_ready;       // may be empty: the user process has started (the LUID is known)
        // May be empty: the caller could not be told or was refused for what it did (no such
        // connection, a holder failing the rule, its account's look-up over the budget),
        // with the reason; the owner logs such runs once. Else the session warns of it.
        std::function<void(Session&, const std::wstring&)> m_callerRefused = {};
    };
    enum class Stage { Identifying, Identified, Starting, Started, Ended };

    static constexpr int c_initErrorDelayMs = 1000;
    static constexpr int c_socketErrorDelayMs = 100;
    // How long a started user process may take to connect back, unless its owner says.
    static constexpr std::chrono::milliseconds c_connectBackLimit{20000};
    // The user process is gone: the service cannot go on with the connection. The close
    // frame's reason is the "error" the application is told last ("User socket is
    // disconnected", with the user process's failure where it named one), cut to a frame's size.
    static constexpr std::uint16_t c_userLostCloseCode = 1011;
    // How long the session waits for its user process's connection to end once it sent the
    // close frame (the desktop application has gone).
    static constexpr int c_closeWaitMs = 10000;
    // After a lost user process the session ends with its desktop application's connection,
    // once the close frame was answered. The socket bounds that wait by the stall rule: it
    // ends a peer that takes nothing for the stall limit, or that has taken everything, the
    // close frame with it, and does not answer within the handshake's time; one that reads
    // is never cut. Should no end be reported at all, the session goes this long after the
    // socket was handed everything before the close.
    static constexpr int c_closeBackstopMs = 300000;
    // A failed or refused set-up: the desktop application's connection ends with a close
    // frame that says why (its reason cut to what a close frame carries).
    static constexpr std::uint16_t c_setUpFailedCloseCode = 1011;
    static constexpr std::uint16_t c_refusedCloseCode = 1008;
    // The desktop application is gone: the user process's connection ends as an orderly end.
    static constexpr std::uint16_t c_jsGoneCloseCode = 1000;
    static constexpr const char* c_jsGoneCloseReason = "the desktop application's connection ended";

    // workers must outlive the session's jobs' reports: the owner's workers do.
    Session(const ObLogV2::Log& parent, std::unique_ptr<SockWrapper> jsSock, int userPort, Events events,
            SetUpWorkers& workers, SetUp setUp = {});
    ~Session() override;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // The text of the "error" message SendJsError sends (a new protocol each time: id 0).
    static std::wstring ErrorMessageText(const ObLogV2::Log& log, const std::wstring& info);
    // The text of the "error" that answers the desktop application's "send" of that id,
    // which will never be delivered ("bad_state_for_send", as the bridge refuses one).
    static std::wstring RefusalMessageText(const ObLogV2::Log& log, std::int64_t id, const std::wstring& reason);

    // Asks the workers who is calling (once, right after construction), in the turn of
    // account (the uid the kernel recorded for the socket); the ticket goes with the
    // look-up. A look-up whose session is gone by its turn is not run. An account that no
    // user process can be started for is refused first (the set-up's account check), before
    // the look-up: a caller refused for what it is, with the reason in its close frame.
    void Identify(std::uint32_t account, LookupQuota::Ticket ticket);
    // Instead of Identify, for a caller that would be refused whoever it is: the socket's
    // account is the session's and its caller's uid, and no look-up runs. Refuse follows.
    void RefuseUnidentified(std::uint32_t account);
    // Starts the user process of the identified caller on a worker, in the turn of the
    // caller's account; startEnded (may be empty) is called once that process has connected,
    // or the set-up has ended, or the session is gone (the process it started may run): a
    // logon session's next start waits for it, so that a loop of connections of one logon
    // session keeps at most one of its user processes starting. A desktop application that
    // has left gets no start: the session ends, and startEnded is called all the same.
    // startEnded must post (a cross-thread reference does): it may be called as the session
    // is destroyed.
    void Spawn(std::function<void()> startEnded);
    // Tells the desktop application "Service init error: <info>" and ends the session; for a
    // session still identifying or waiting to start.
    void Refuse(const std::wstring& info);
    // The owner could not tell who holds a user connection of this session's account (why):
    // should the session's user process end before it connected, the session fails with
    // that reason, the likely cause, rather than with the process's exit.
    void NoteUserLookupFault(const std::wstring& why);
    // Once started: the service's end of the connection handed to the user process at its
    // start (ProcInfo::m_connection), once; null when the process connects back to a listener.
    std::shared_ptr<Platform::UniqueFd> TakeHandedConnection() { return std::move(m_user.m_connection); }
    // The owner ends the session (the service stops, or a newer session replaces it): every
    // "send" not answered is refused with reason, as at a lost user process, then the desktop
    // application's connection and the user process's are closed with a close frame of that
    // code and reason; the session asks to be deleted once both have ended. Once; for a session
    // at any stage (one still setting up starts nothing more).
    void End(std::uint16_t closeCode, const std::wstring& reason);
    bool Ending() const { return m_ending; }
    // Before Spawn: a started user process that has not connected back within limit ends
    // the session as a failed set-up; so does one that ends before it connects.
    void SetConnectBackLimit(std::chrono::milliseconds limit) { m_connectBackLimit = limit; }
    // What both sockets read is charged to the budgets of the session's account from now on
    // (the user process's socket from its attachment): past one, that side's socket is read
    // no further until the account's bytes of that side drain.
    void ChargeReadsTo(std::shared_ptr<const AccountRelayBudgets> budgets);

    Stage GetStage() const { return m_stage; }
    // The caller; set from Identified on.
    const ProcInfo& Caller() const { return m_caller; }
    // The socket's account, from Identify on.
    std::uint32_t Account() const { return m_account; }
    // The LUID of the started process; empty until it has started, or when that failed.
    const std::wstring& Luid() const { return m_user.m_luid; }
    std::uint32_t UserPid() const { return m_user.m_pid; }
    bool HasUserSocket() const { return m_userSock != nullptr; }
    // How long it has served by now: since its user process attached (zero before).
    std::chrono::steady_clock::duration ServedFor(std::chrono::steady_clock::time_point now) const {
        return m_userSock ? now - m_attachedAt : std::chrono::steady_clock::duration{};
    }
    // The desktop application's connection has ended.
    bool DesktopLeft() const { return m_relay.IsJsLost(); }
    const ObLogV2::Log& GetLog() const { return m_log; }

    // The started process connected: frames that wait for it follow in order.
    void AttachUser(std::unique_ptr<SockWrapper> userSock);
    // An "error" message (name "win_service") with this info to the desktop application.
    void SendJsError(const std::wstring& info);
    // Asks the owner to delete the session after delayMs (at once for 0 or less).
    void Shutdown(int delayMs);

    SockId GetSockId(const ObWebSock::WebSocket& socket) const;

    // ObWebSock::IWebSockEvents, from the two sockets.
    void WsOnConnected(ObWebSock::WebSocket& socket) override;
    void WsOnData(ObWebSock::WebSocket& socket, const ObWebSock::WsData& data) override;
    void WsOnError(ObWebSock::WebSocket& socket, const ObWebSock::WsError& error) override;
    void WsOnUnsent(ObWebSock::WebSocket& socket, const std::vector<ObWebSock::WsData>& data) override;

private:
    class SocketLeg;
    struct Outcome;

    void OnIdentified(const Outcome& outcome);
    void OnSpawned(const Outcome& outcome);
    void FailSetUp(const std::wstring& details, const std::wstring& error);
    void EndStartTurn();
    // The error to the desktop application, then the close frame with it; the session goes
    // with the connection, or after delayMs.
    void EndSetUp(const std::wstring& error, std::uint16_t closeCode);
    void OnUserNotConnected(const std::wstring& why);
    void OnUserLost(const ObWebSock::WsError& error);

    ObLogV2::Log m_log;
    SessionEnd m_end;
    Events m_events;
    SetUpWorkers& m_workers;
    // Throws (CallerRefused, no stack trace) for an account that no user process can be started
    // for; empty: no check. Before m_setUp, which takes the set-up given.
    std::function<void(std::uint32_t account)> m_checkAccount;
    SetUp m_setUp;
    int m_userPort;
    std::unique_ptr<SockWrapper> m_jsSock;
    std::unique_ptr<SocketLeg> m_jsLeg;
    std::unique_ptr<SockWrapper> m_userSock;
    std::chrono::steady_clock::time_point m_attachedAt{};  // of m_userSock
    bool m_userClosing = false;  // its close frame is on its way: its end is the session's
    bool m_userEnded = false;    // its socket reported its end
    bool m_ending = false;       // End was called
    std::unique_ptr<SocketLeg> m_userLeg;
    SessionRelay m_relay;
    Stage m_stage = Stage::Identifying;
    ProcInfo m_caller;
    std::uint32_t m_account = 0;
    ProcInfo m_user;
    std::chrono::milliseconds m_connectBackLimit = c_connectBackLimit;
    std::shared_ptr<const AccountRelayBudgets> m_budgets;  // the account's relay bytes; empty: none
    std::unique_ptr<UserStartWatch> m_startWatch;  // from the start until the user process connects
    // The logon session's turn to start a user process, held from the start until that process
    // connects or the set-up ends: a later session of the same logon session, which would
    // replace this one, starts no process of its own meanwhile.
    std::function<void()> m_startTurn;
    std::wstring m_userLookupFault;       // NoteUserLookupFault's, the last
    // The user process's word of why it ends by a failure, whole, as it told the desktop application.
    std::optional<std::wstring> m_userFailure;
    std::shared_ptr<const void> m_alive;  // a worker's job sees through a weak copy whether the session is there
    std::unique_ptr<Utils::CtRefImpl::CrossThreadRefHostEx<1>> m_host;  // the workers' way back
};

}  // namespace AppVdi::WinService
