#pragma once

// One desktop application's connection (Js) joined with the user process started for it
// in the caller's logon session (User). The session finds the caller and starts the user
// process on a worker, so that no other session waits for a start; the result comes back
// as a message. It relays text frames both ways (SessionRelay), reports a failed set-up
// ("Service init error: ...") and a lost user process ("User socket is disconnected") to
// the desktop application as an "error" message, and asks its owner to delete it when
// either side fails. A message object: made, used and destroyed on the service's thread.
//
// Usage (in the service, on its thread):
//     auto s = std::make_unique<Session>(m_log, std::move(jsSock), userPort,
//                                        [this](Session& s) { AsyncDeleteSession(s); },
//                                        [this](Session& s) { OnSessionReady(s); });
//     ...
//     s->AttachUser(std::move(userSock));   // the started process connected

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "AppVdi/WinService/FindProcByPort.h"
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

class Session : public iCore::MsgObject, public ObWebSock::IWebSockEvents {
public:
    using SessionFn = std::function<void(Session&)>;
    // What the worker does: find the caller behind the Js socket's ends and start its user
    // process (the default: FindProcByPort, then SpawnUserProcess). Returns the caller and
    // the started process; throws on failure.
    struct SetUpResult {
        ProcInfo m_caller;
        ProcInfo m_user;
    };
    using SetUpFn = std::function<SetUpResult(const ObWebSock::SockAddrInfo& js, int userPort)>;

    static constexpr int c_initErrorDelayMs = 1000;
    static constexpr int c_socketErrorDelayMs = 100;

    // deleteFn: called once, to have the session deleted (it must only post that);
    // readyFn (may be empty): the user process has been started (the LUID is known).
    Session(const ObLogV2::Log& parent, std::unique_ptr<SockWrapper> jsSock, int userPort, SessionFn deleteFn,
            SessionFn readyFn, SetUpFn setUp = {});
    ~Session() override;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    static SetUpResult DefaultSetUp(const ObWebSock::SockAddrInfo& js, int userPort);
    // The text of the "error" message SendJsError sends (a new protocol each time: id 0).
    static std::wstring ErrorMessageText(const ObLogV2::Log& log, const std::wstring& info);

    // The LUID of the started process; empty until it has started, or when that failed.
    const std::wstring& Luid() const { return m_user.m_luid; }
    std::uint32_t UserPid() const { return m_user.m_pid; }
    // The worker's result has not come yet: its user process may be running already.
    bool Starting() const { return m_starting; }
    bool HasUserSocket() const { return m_userSock != nullptr; }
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

private:
    class SocketLeg;
    struct Outcome;

    void StartSetUp(int userPort, SetUpFn setUp);
    void OnSetUp(const Outcome& outcome);

    ObLogV2::Log m_log;
    SessionEnd m_end;
    SessionFn m_readyFn;
    std::unique_ptr<SockWrapper> m_jsSock;
    std::unique_ptr<SocketLeg> m_jsLeg;
    std::unique_ptr<SockWrapper> m_userSock;
    std::unique_ptr<SocketLeg> m_userLeg;
    SessionRelay m_relay;
    ProcInfo m_user;
    bool m_starting = true;
    std::unique_ptr<Utils::CtRefImpl::CrossThreadRefHostEx<1>> m_host;  // the worker's way back
    std::thread m_worker;
};

}  // namespace AppVdi::WinService
