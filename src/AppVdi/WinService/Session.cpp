#include "AppVdi/WinService/Session.h"

#include <exception>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "AppVdi/WinService/UserSpawn.h"
#include "ESS/Assert.h"
#include "ESS/Exceptions.h"
#include "ESS/Raise.h"
#include "ObLogV2/ObLogTagV2.h"
#include "Utils/CrossThreadRef.h"
#include "Utils/ExceptionInfo.h"
#include "VelorinVdi/Ws2VirtCh/Messages.h"
#include "VelorinVdi/Ws2VirtCh/Protocol.h"
#include "iCore/MsgObjectPostProvider.h"

namespace AppVdi::WinService {

namespace {

std::unique_ptr<SockWrapper> Checked(std::unique_ptr<SockWrapper> jsSock) {
    ESS_ASSERT(jsSock);
    return jsSock;
}

std::wstring ProcText(const ProcInfo& info) {
    return fmt::format(L"PID {}; LUID {}; Module '{}'", info.m_pid, info.m_luid, info.m_module);
}

}  // namespace

// A socket as the relay sees it; counts nothing itself (the relay does).
class Session::SocketLeg final : public IRelaySocket {
public:
    explicit SocketLeg(ObWebSock::WebSocket& socket) : m_socket(socket) {}
    void SendText(const std::wstring& text) override { m_socket.Send(ObWebSock::WsData(text)); }
    void SendFrame(const ObWebSock::WsData& frame) override { m_socket.Send(frame); }
    void HoldReading(bool hold) override { m_socket.HoldReading(hold); }

private:
    ObWebSock::WebSocket& m_socket;
};

struct Session::Outcome {
    std::optional<SetUpResult> m_result;
    std::wstring m_error;    // the exception's message, for the desktop application
    std::wstring m_details;  // everything about it, for the log
};

Session::Session(const ObLogV2::Log& parent, std::unique_ptr<SockWrapper> jsSock, int userPort, SessionFn deleteFn,
                 SessionFn readyFn, SetUpFn setUp)
    : iCore::MsgObject(NotOwned),
      m_log(parent, "Sess", ObLogV2::CtorMode::Generator, ObLogV2::ChildrenDetach::Forbid),
      m_end(m_log, [this, deleteFn] { deleteFn(*this); }),
      m_readyFn(std::move(readyFn)),
      m_jsSock(Checked(std::move(jsSock))),
      m_jsLeg(std::make_unique<SocketLeg>(m_jsSock->Socket())),
      m_relay(m_log, *m_jsLeg, [this](const std::wstring& info) { SendJsError(info); }),
      m_host(std::make_unique<Utils::CtRefImpl::CrossThreadRefHost>(*this)) {
    ESS_ASSERT(deleteFn);
    m_jsSock->Socket().ReportWrites([this] { m_relay.OnWritten(SockId::Js); });
    m_jsSock->ForwardTo(*this);
    StartSetUp(userPort, setUp ? std::move(setUp) : SetUpFn(&Session::DefaultSetUp));
}

Session::~Session() {
    m_host.reset();  // a result still on its way is dropped
    if (m_worker.joinable()) m_worker.join();
}

Session::SetUpResult Session::DefaultSetUp(const ObWebSock::SockAddrInfo& js, int userPort) {
    SetUpResult result;
    result.m_caller = FindProcByPort(js.m_local, js.m_remote, nullptr);
    result.m_user = SpawnUserProcess(result.m_caller, userPort);
    return result;
}

void Session::StartSetUp(int userPort, SetUpFn setUp) {
    const std::optional<ObWebSock::SockAddrInfo> addr = m_jsSock->Socket().GetAddrInfo();
    auto done = m_host->CreateRef([this](const Outcome& outcome) { OnSetUp(outcome); });
    m_worker = std::thread([addr, userPort, setUp = std::move(setUp), done]() mutable {
        Outcome outcome;
        try {
            if (!addr) ESS_THROW(ESS::Exception, "The connection has no address information");
            outcome.m_result = setUp(*addr, userPort);
            if (outcome.m_result->m_user.m_luid.empty()) ESS_THROW(ESS::Exception, "empty LUID");
        } catch (const std::exception& e) {
            const Utils::ExceptionInfo info(e);
            outcome.m_result.reset();
            outcome.m_error = info.m_messageText;
            outcome.m_details = info.ToString();
        }
        static_cast<void>(done(outcome));
    });
}

void Session::OnSetUp(const Outcome& outcome) {
    m_starting = false;
    if (!outcome.m_result) {
        m_log.Add(ObLogV2::TagWarning(), L"Set-up failed: {}", outcome.m_details);
        SendJsError(fmt::format(L"Service init error: {}", outcome.m_error));
        Shutdown(c_initErrorDelayMs);
        return;
    }
    m_log.Add(ObLogV2::TagInfo(), L"Get connection from: {}", ProcText(outcome.m_result->m_caller));
    m_user = outcome.m_result->m_user;
    m_log.Add(ObLogV2::TagInfo(), L"Spawned user process: {}", ProcText(m_user));
    if (m_readyFn) m_readyFn(*this);
}

void Session::AttachUser(std::unique_ptr<SockWrapper> userSock) {
    ESS_ASSERT(userSock && !m_userSock);
    m_log.Add(ObLogV2::TagInfo(), "set user socket");
    m_userSock = std::move(userSock);
    m_userLeg = std::make_unique<SocketLeg>(m_userSock->Socket());
    m_userSock->Socket().ReportWrites([this] { m_relay.OnWritten(SockId::User); });
    m_userSock->ForwardTo(*this);
    m_relay.AttachUser(*m_userLeg);
}

std::wstring Session::ErrorMessageText(const ObLogV2::Log& log, const std::wstring& info) {
    std::wstring out;
    VelorinVdi::Ws2VirtCh::Protocol proto(log, [&out](const std::wstring& text) { out = text; });
    proto.Send(VelorinVdi::Ws2VirtCh::MsgError(VelorinVdi::Ws2VirtCh::ErrKind::win_service, info, std::nullopt));
    return out;
}

void Session::SendJsError(const std::wstring& info) { m_relay.SendToJs(ErrorMessageText(m_log, info)); }

void Session::Shutdown(int delayMs) {
    auto request = [this] { m_end.Request(); };
    if (delayMs > 0) {
        RunDelayed(request, delayMs, false);
    } else {
        PostLambda(request);
    }
}

SockId Session::GetSockId(const ObWebSock::WebSocket& socket) const {
    if (m_jsSock && &m_jsSock->Socket() == &socket) return SockId::Js;
    if (m_userSock && &m_userSock->Socket() == &socket) return SockId::User;
    return SockId::Unknown;
}

void Session::WsOnConnected(ObWebSock::WebSocket& socket) {
    m_log.Add(ObLogV2::TagWarning(), "Unexpected connection for socket '{}'", GetSockId(socket).ToString());
}

void Session::WsOnData(ObWebSock::WebSocket& socket, const ObWebSock::WsData& data) {
    m_relay.OnFrame(GetSockId(socket), data);
}

void Session::WsOnError(ObWebSock::WebSocket& socket, const ObWebSock::WsError& error) {
    const SockId id = GetSockId(socket);
    m_log.Add(ObLogV2::TagInfo(), L"Recv error on {} socket: {}", id.ToWString(), error.ToString());
    if (id == SockId(SockId::Js)) {
        Shutdown(c_socketErrorDelayMs);
    } else if (id == SockId(SockId::User)) {
        SendJsError(L"User socket is disconnected");
        Shutdown(c_socketErrorDelayMs);
    }
}

}  // namespace AppVdi::WinService
