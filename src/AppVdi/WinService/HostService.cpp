#include "AppVdi/WinService/HostService.h"

#include <algorithm>
#include <exception>
#include <optional>

#include "AppVdi/WinService/UserMatch.h"
#include "ObLogV2/ObLogTagV2.h"
#include "Utils/ExceptionInfo.h"

namespace AppVdi::WinService {

HostService::HostService(const ObLogV2::Log& log, const Settings& settings)
    : iCore::MsgObject(NotOwned),
      m_log(log, "ServiceSrv", ObLogV2::CtorMode::Unique, ObLogV2::ChildrenDetach::Forbid),
      m_settings(settings) {
    // Until its session's user process has attached, a connection's frame above the early
    // bound could only be dropped: it is refused at its header, before its payload is
    // buffered (the session raises the bound then, Session::AttachUser).
    const std::size_t earlyFrameMax = SessionRelay::c_earlyLimits.m_bytes;
    m_userSrv = std::make_unique<WsServer>(
        m_log, "SrvUser", 0, [this](std::unique_ptr<SockWrapper>&& s) { OnNewUserConnection(std::move(s)); },
        earlyFrameMax);
    m_userSrv->SetHoldLimits({SockWrapper::c_maxHeldFrames, earlyFrameMax});
    m_jsSrv = std::make_unique<WsServer>(
        m_log, "SrvJs", settings.m_jsPort, [this](std::unique_ptr<SockWrapper>&& s) { OnNewJsConnection(std::move(s)); },
        earlyFrameMax);
    // A desktop application may write a burst right after its handshake: its socket holds
    // what the session will hold for the user process.
    m_jsSrv->SetHoldLimits({SessionRelay::c_earlyLimits.m_frames, SessionRelay::c_earlyLimits.m_bytes});
}

HostService::~HostService() {
    m_waitingUsers.clear();
    m_sess.clear();
    m_jsSrv.reset();
    m_userSrv.reset();
}

std::size_t HostService::StartedSessions() const {
    return static_cast<std::size_t>(
        std::count_if(m_sess.begin(), m_sess.end(), [](const Entry& e) { return !e.m_session->Luid().empty(); }));
}

void HostService::OnNewJsConnection(std::unique_ptr<SockWrapper>&& socket) {
    m_log.Add(ObLogV2::TagInfo(), "on new JS connection");
    const int userPort = m_userSrv->ListenPort();
    if (userPort < 1) {
        m_log.Add(ObLogV2::TagError(), "Incoming JS connection is ignored because user listen port is not set!");
        return;  // the socket goes: the connection closes
    }
    const auto started = std::chrono::steady_clock::now();
    const std::uint64_t id = ++m_lastId;
    m_sess.push_back({id, std::make_unique<Session>(
                              m_log, std::move(socket), userPort, [this, id](Session&) { AsyncDeleteSession(id); },
                              [this](Session& s) { OnSessionReady(s); }, m_settings.m_setUp)});
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    m_log.Add(ObLogV2::TagInfo(), "Session created in {} ms", ms.count());
}

void HostService::OnSessionReady(Session& session) {
    const auto older = std::find_if(m_sess.begin(), m_sess.end(), [&session](const Entry& e) {
        return e.m_session.get() != &session && !e.m_session->Luid().empty() && e.m_session->Luid() == session.Luid();
    });
    if (older != m_sess.end()) {
        m_log.Add(ObLogV2::TagInfo(), L"Duplicated LUID '{}' session, going to delete old one", session.Luid());
        m_sess.erase(older);
    }
    RetryWaitingUsers();
}

void HostService::OnNewUserConnection(std::unique_ptr<SockWrapper>&& socket) {
    m_log.Add(ObLogV2::TagInfo(), "on new user connection");
    ProcInfo owner;
    try {
        const std::optional<ObWebSock::SockAddrInfo> addr = socket->Socket().GetAddrInfo();
        if (!addr) throw std::runtime_error("The connection has no address information");
        owner = FindProcByPort(addr->m_local, addr->m_remote, nullptr);
    } catch (const std::exception& e) {
        m_log.Add(ObLogV2::TagWarning(), L"{}", Utils::ExceptionInfo(e).m_messageText);
        return;
    }
    TryAttachUser(std::move(socket), owner);
}

void HostService::TryAttachUser(std::unique_ptr<SockWrapper> socket, const ProcInfo& owner) {
    std::vector<SpawnedUser> spawned;
    spawned.reserve(m_sess.size());
    for (const Entry& e : m_sess) spawned.push_back({e.m_session->UserPid(), e.m_session->Luid()});
    std::size_t index = 0;
    try {
        index = MatchUserConnection(spawned, owner);
    } catch (const std::exception& e) {
        // The start's result comes from a worker: the process it started may connect first.
        const bool starting =
            std::any_of(m_sess.begin(), m_sess.end(), [](const Entry& s) { return s.m_session->Starting(); });
        if (starting && m_waitingUsers.size() < c_maxWaitingUsers) {
            m_log.Add(ObLogV2::TagInfo(), "user connection of PID {} waits for a session that is starting", owner.m_pid);
            m_waitingUsers.push_back({std::move(socket), owner});
            return;
        }
        // Anyone on the host can reach the listener: a stranger is refused, the service goes on.
        m_log.Add(ObLogV2::TagWarning(), L"{}", Utils::ExceptionInfo(e).m_messageText);
        return;
    }
    Session& session = *m_sess[index].m_session;
    if (session.HasUserSocket()) {
        session.GetLog().Add(ObLogV2::TagWarning(), "User socket is already set, extra socket is ignored");
        return;
    }
    session.AttachUser(std::move(socket));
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
        m_sess.erase(it);
        RetryWaitingUsers();  // a session that failed to start is gone: its waiters are strangers
    });
}

}  // namespace AppVdi::WinService
