#include "AppVdi/WinService/Session.h"

#include <exception>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "AppVdi/WinService/CloseReason.h"
#include "AppVdi/WinService/SetUpWorkers.h"
#include "AppVdi/WinService/UserSpawn.h"
#include "AppVdi/WinService/UserStartWatch.h"
#include "ESS/Assert.h"
#include "ESS/Exceptions.h"
#include "ESS/Raise.h"
#include "ObLogV2/ObLogTagV2.h"
#include "Utils/CrossThreadRef.h"
#include "Utils/ExceptionInfo.h"
#include "Utils/JsonNode.h"
#include "Utils/StringUtils.h"
#include "VelorinVdi/Common/WsErrorText.h"
#include "VelorinVdi/Ws2VirtCh/Messages.h"
#include "VelorinVdi/Ws2VirtCh/Protocol.h"
#include "iCore/MsgObjectPostProvider.h"

namespace AppVdi::WinService {

namespace {

std::unique_ptr<SockWrapper> Checked(std::unique_ptr<SockWrapper> jsSock) {
    ESS_ASSERT(jsSock);
    return jsSock;
}

// The account as administrators know it: its uid, and its name where it was read.
std::wstring AccountText(const ProcInfo& info) {
    std::wstring text = std::to_wstring(info.m_uid);
    if (!info.m_accountName.empty()) text += L" (" + info.m_accountName + L")";
    return text;
}

std::wstring ProcText(const ProcInfo& info) {
    return fmt::format(L"PID {}; LUID {}; Module '{}'; account {}", info.m_pid, info.m_luid, info.m_module,
                       AccountText(info));
}

constexpr std::string_view c_userFailure = "ended by a failure";

// The "info" of an "error" naming no send in which the user process told the desktop
// application why it ends by a failure, whole (its close frame's reason is cut to 123 bytes);
// empty for any other frame. Only a frame that holds the words is parsed.
std::optional<std::wstring> UserFailureInfo(const ObWebSock::WsData& frame) {
    if (!frame.IsText() || frame.GetTextUtf8().find(c_userFailure) == std::string::npos) return std::nullopt;
    try {
        const Utils::JsonNode message(std::string_view(frame.GetTextUtf8()));
        const auto type = message.FindByPath(L"type");
        const auto info = message.FindByPath(L"info");
        if (!type || !info || message.FindByPath(L"id_orig") || type->ValueToString() != L"error") return std::nullopt;
        std::wstring text = info->ValueToString();
        if (!text.starts_with(Utils::Utf8ToWide(std::string(c_userFailure)))) return std::nullopt;
        return text;
    } catch (const std::exception&) {
        return std::nullopt;  // not the user process's word: relayed as it is
    }
}

// What the desktop application hears when its user process is gone. One the service cut
// for reading nothing is named as such: the application learns why its messages stopped
// going through; one that ended the connection itself for a failure of its own (such as a
// media process that cannot start) is named with it (UserFailure); any other end, an
// ordinary exit among them, is the plain loss.
// The user process's own failure that ended its connection, whole where it told it (failure)
// and its close frame's reason is the start of that; empty for any other end.
std::optional<std::wstring> UserFailure(const ObWebSock::WsError& error, const std::optional<std::wstring>& failure) {
    if (!error.m_peerClosed || !error.m_closeReason.starts_with(Utils::Utf8ToWide(std::string(c_userFailure)))) {
        return std::nullopt;
    }
    return failure && failure->starts_with(error.m_closeReason) ? *failure : error.m_closeReason;
}

std::wstring UserLostText(const ObWebSock::WsError& error, const std::optional<std::wstring>& failure) {
    const std::wstring lost = L"User socket is disconnected";
    if (failure) return lost + L" (the user process: " + *failure + L")";
    if (error.m_type != ObWebSock::WsErrorType(ObWebSock::WsErrorType::PeerNotReadingError)) return lost;
    return lost + L" (WebSocket error: " + VelorinVdi::Common::WsErrorText(error) + L")";
}

Session::SetUp WithDefaults(Session::SetUp setUp) {
    if (!setUp.m_identify) {
        setUp.m_identify = [](const ObWebSock::SockAddrInfo& js) {
            return FindProcByPort(js.m_local, js.m_remote, nullptr, LookupLimits::c_defaultBudget);
        };
    }
    if (!setUp.m_spawn) setUp.m_spawn = &SpawnUserProcess;
    return setUp;
}

}  // namespace

// A socket as the relay sees it; counts nothing itself (the relay does).
class Session::SocketLeg final : public IRelaySocket {
public:
    // onCloseNext (may be empty): everything sent before the close frame has been written.
    explicit SocketLeg(ObWebSock::WebSocket& socket, std::function<void()> onCloseNext = {})
        : m_socket(socket), m_onCloseNext(std::move(onCloseNext)) {}
    void SendText(const std::wstring& text) override { m_socket.Send(ObWebSock::WsData(text)); }
    void SendFrame(const ObWebSock::WsData& frame) override { m_socket.Send(frame); }
    void HoldReading(bool hold) override { m_socket.HoldReading(hold); }
    void Close(std::uint16_t code, const std::string& reason) override { m_socket.CloseWithFrame(code, reason); }
    void CloseIsNext() override {
        if (m_onCloseNext) m_onCloseNext();
    }

private:
    ObWebSock::WebSocket& m_socket;
    std::function<void()> m_onCloseNext;
};

// A set-up step's result (the caller, or the started process) as it comes back from a worker.
struct Session::Outcome {
    std::optional<ProcInfo> m_result;
    std::wstring m_error;    // the exception's message, for the desktop application
    std::wstring m_details;  // everything about it, for the log
    bool m_callerCaused = false;  // the caller's doing, not the service's fault

    template <class F>
    static Outcome Of(F&& step) {
        Outcome outcome;
        try {
            outcome.m_result = step();
        } catch (const std::exception& e) {
            const Utils::ExceptionInfo info(e);
            outcome.m_result.reset();
            outcome.m_error = info.m_messageText;
            outcome.m_details = info.ToString();
            outcome.m_callerCaused = dynamic_cast<const CallerNotFound*>(&e) != nullptr ||
                                     dynamic_cast<const CallerRefused*>(&e) != nullptr ||
                                     dynamic_cast<const LookupOutOfTime*>(&e) != nullptr;
        }
        return outcome;
    }
};

Session::Session(const ObLogV2::Log& parent, std::unique_ptr<SockWrapper> jsSock, int userPort, Events events,
                 SetUpWorkers& workers, SetUp setUp)
    : iCore::MsgObject(NotOwned),
      m_log(parent, "Sess", ObLogV2::CtorMode::Generator, ObLogV2::ChildrenDetach::Forbid),
      m_end(m_log, [this] { m_events.m_delete(*this); }),
      m_events(std::move(events)),
      m_workers(workers),
      m_checkAccount(setUp.m_spawn ? nullptr : std::function<void(std::uint32_t)>(&CheckAccountCanStart)),
      m_setUp(WithDefaults(std::move(setUp))),
      m_userPort(userPort),
      m_jsSock(Checked(std::move(jsSock))),
      // The close's answer ends the connection (WsOnError), or the socket's watch of the
      // closing handshake does: the desktop application takes what went before the close at
      // its pace (c_closeBackstopMs).
      m_jsLeg(std::make_unique<SocketLeg>(m_jsSock->Socket(), [this] { Shutdown(c_closeBackstopMs); })),
      m_relay(
          m_log, *m_jsLeg, [this](const std::wstring& info) { SendJsError(info); },
          [this](std::int64_t id, const std::wstring& reason) {
              m_relay.SendToJs(RefusalMessageText(m_log, id, reason));
          }),
      m_alive(std::make_shared<int>(0)),
      m_host(std::make_unique<Utils::CtRefImpl::CrossThreadRefHost>(*this)) {
    ESS_ASSERT(m_events.m_delete && m_events.m_identified);
    m_jsSock->Socket().ReportWrites([this] { m_relay.OnWritten(SockId::Js); });
    m_jsSock->ForwardTo(*this);
}

// Nothing to wait for: a step still on a worker reports to a host that is gone.
Session::~Session() { EndStartTurn(); }

void Session::EndStartTurn() {
    if (const std::function<void()> turn = std::exchange(m_startTurn, {})) turn();
}

void Session::Identify(std::uint32_t account, LookupQuota::Ticket ticket) {
    ESS_ASSERT(m_stage == Stage::Identifying);
    m_account = account;
    const std::optional<ObWebSock::SockAddrInfo> addr = m_jsSock->Socket().GetAddrInfo();
    auto done = m_host->CreateRef([this](const Outcome& outcome) { OnIdentified(outcome); });
    const std::weak_ptr<const void> alive = m_alive;
    m_workers.Post(account, [account, addr, identify = m_setUp.m_identify, check = m_checkAccount, done,
                             alive, ticket = std::move(ticket)] {
        // No one to tell (the session is gone, or its place went to another account): the
        // scan would be for nothing. The ticket counts in the quota until the job is gone.
        if (alive.expired() || LookupQuota::Evicted(ticket)) return;
        static_cast<void>(done(Outcome::Of([&] {
            // No session, start or look-up is spent on a caller no process can be started for.
            if (check) check(account);
            if (!addr) ESS_THROW(ESS::Exception, "The connection has no address information");
            return identify(*addr);
        })));
    });
}

void Session::RefuseUnidentified(std::uint32_t account) {
    ESS_ASSERT(m_stage == Stage::Identifying);
    m_account = account;
    m_caller.m_uid = account;  // all that is known of the caller: its socket's account
}

void Session::ChargeReadsTo(std::shared_ptr<const AccountRelayBudgets> budgets) {
    m_budgets = std::move(budgets);
    m_jsSock->Socket().ChargeReadsTo(m_budgets->m_fromDesktop);
    if (m_userSock) m_userSock->Socket().ChargeReadsTo(m_budgets->m_fromUser);
}

void Session::OnIdentified(const Outcome& outcome) {
    if (m_stage != Stage::Identifying) return;  // refused meanwhile
    if (!outcome.m_result) {
        if (outcome.m_callerCaused && m_events.m_callerRefused) {
            m_stage = Stage::Ended;
            // The account's run of refusals is the line (m_callerRefused): a caller that left
            // before it was found, or hides, must not decide how much is logged.
            m_log.Add(ObLogV2::TagLogTrace(), L"Set-up refused: {}", outcome.m_error);
            m_events.m_callerRefused(*this, outcome.m_error);
            EndSetUp(outcome.m_error, c_refusedCloseCode);
            return;
        }
        FailSetUp(outcome.m_details, outcome.m_error);
        return;
    }
    m_caller = *outcome.m_result;
    if (m_relay.IsJsLost()) {
        // Gone before it was found: nothing to start, and no line of its own (a loop of
        // connections would write one each). Its socket's error ends the session.
        m_stage = Stage::Ended;
        m_log.Add(ObLogV2::TagLogTrace(), L"Get connection from: {}; it has left", ProcText(m_caller));
        return;
    }
    m_stage = Stage::Identified;
    // The line comes with the start's result (OnSpawned): a caller refused over a cap, or gone
    // before its process started, is no session, and a loop of connections would otherwise
    // write one each.
    m_log.Add(ObLogV2::TagLogTrace(), L"Caller found: {}", ProcText(m_caller));
    m_events.m_identified(*this);
}

void Session::Spawn(std::function<void()> startEnded) {
    ESS_ASSERT(m_stage == Stage::Identified);
    if (m_relay.IsJsLost()) {
        // Left while it waited for its turn: a process would start for no one.
        m_stage = Stage::Ended;
        m_log.Add(ObLogV2::TagLogTrace(), "The desktop application has left: no user process is started");
        if (startEnded) startEnded();
        return;
    }
    m_stage = Stage::Starting;
    m_startTurn = std::move(startEnded);
    auto done = m_host->CreateRef([this](const Outcome& outcome) { OnSpawned(outcome); });
    m_workers.Post(m_caller.m_uid, [caller = m_caller, userPort = m_userPort, spawn = m_setUp.m_spawn, done] {
        static_cast<void>(done(Outcome::Of([&] {
            ProcInfo user = spawn(caller, userPort);
            if (user.m_luid.empty()) ESS_THROW(ESS::Exception, "empty LUID");
            return user;
        })));
    });
}

void Session::OnSpawned(const Outcome& outcome) {
    if (m_stage != Stage::Starting) return;  // ended meanwhile: no one waits for the process
    // For a desktop application that left during the start, traces: a process started finds
    // no session and ends.
    const ObLogV2::Tag& tag = m_relay.IsJsLost() ? ObLogV2::TagLogTrace() : ObLogV2::TagInfo();
    m_log.Add(tag, L"Get connection from: {}", ProcText(m_caller));
    if (!outcome.m_result) {
        FailSetUp(outcome.m_details, outcome.m_error);
        return;
    }
    m_user = *outcome.m_result;
    m_stage = Stage::Started;
    m_log.Add(tag, L"Spawned user process: {}", ProcText(m_user));
    // Nothing else would notice a process that never connects: the session would hold its
    // account's place, and the desktop application would hear nothing.
    m_startWatch =
        std::make_unique<UserStartWatch>(getMsgThread(), std::move(m_user.m_started), m_user.m_pid, m_connectBackLimit,
                                         [this](const std::wstring& why) { OnUserNotConnected(why); });
    if (m_events.m_ready) m_events.m_ready(*this);
}

void Session::NoteUserLookupFault(const std::wstring& why) {
    if (m_stage == Stage::Started && !m_userSock) m_userLookupFault = why;
}

void Session::OnUserNotConnected(const std::wstring& why) {
    if (m_stage != Stage::Started || m_userSock) return;
    if (!m_userLookupFault.empty()) {
        FailSetUp(why + L"; its connection was refused: " + m_userLookupFault, m_userLookupFault);
        return;
    }
    FailSetUp(why, why);
}

void Session::FailSetUp(const std::wstring& details, const std::wstring& error) {
    m_stage = Stage::Ended;
    EndStartTurn();
    // With the desktop application gone, no one waited for it (a loop of connections would
    // write one each).
    m_log.Add(m_relay.IsJsLost() ? ObLogV2::TagLogTrace() : ObLogV2::TagWarning(), L"Set-up failed: {}", details);
    EndSetUp(error, c_setUpFailedCloseCode);
}

void Session::Refuse(const std::wstring& info) {
    ESS_ASSERT(m_stage == Stage::Identifying || m_stage == Stage::Identified);
    m_stage = Stage::Ended;
    EndSetUp(info, c_refusedCloseCode);
}

void Session::EndSetUp(const std::wstring& error, std::uint16_t closeCode) {
    if (!m_relay.IsJsLost()) {  // else no one is there to be told
        SendJsError(fmt::format(L"Service init error: {}", error));
        m_relay.CloseJs(closeCode, CloseReason(error));
    }
    // The close's answer ends the connection (WsOnError); this, should it not come.
    Shutdown(c_initErrorDelayMs);
}

void Session::End(std::uint16_t closeCode, const std::wstring& reason) {
    if (m_ending) return;
    m_ending = true;
    m_stage = Stage::Ended;
    m_startWatch.reset();
    EndStartTurn();
    // The owner's line says why (the replacement's, the stop's): a loop of connections would write one each.
    m_log.Add(ObLogV2::TagLogTrace(), L"Session ends: {}", reason);
    const std::string closeReason = CloseReason(reason);
    if (!m_relay.IsJsLost()) {
        // What the user process has not answered it may never answer now: each is refused by id.
        if (!m_relay.IsUserLost()) m_relay.UserLost(reason);
        m_relay.CloseJs(closeCode, closeReason);
    }
    if (m_userSock && !m_userEnded && !m_userClosing) {
        m_userClosing = true;
        // Its answers are given up (the relay drops them): read on, so that its close's answer comes.
        m_userSock->Socket().HoldReading(false);
        m_userSock->Socket().CloseWithFrame(closeCode, closeReason);
    }
    if (m_relay.IsJsLost() && (!m_userSock || m_userEnded)) Shutdown(0);
}

void Session::AttachUser(std::unique_ptr<SockWrapper> userSock) {
    ESS_ASSERT(userSock && !m_userSock);
    m_log.Add(ObLogV2::TagInfo(), "set user socket");
    m_startWatch.reset();  // its end is the user socket's error from now on
    EndStartTurn();
    m_userSock = std::move(userSock);
    m_attachedAt = std::chrono::steady_clock::now();
    m_userLeg = std::make_unique<SocketLeg>(m_userSock->Socket());
    m_userSock->Socket().ReportWrites([this] { m_relay.OnWritten(SockId::User); });
    if (m_budgets) m_userSock->Socket().ChargeReadsTo(m_budgets->m_fromUser);
    // The user process relays: what it has read it has taken on once it says so, and answered
    // once it answered it, which the relay tells from its messages (the socket's own read
    // tracking would count a send as handled once any message came after it).
    m_userSock->ForwardTo(*this);
    // Relayed from now on: each side may send any frame the relay can carry.
    m_jsSock->Socket().SetReadMessageMax(SessionRelay::c_maxFrameBytes);
    m_userSock->Socket().SetReadMessageMax(SessionRelay::c_maxFrameBytes);
    m_relay.AttachUser(*m_userLeg);
}

std::wstring Session::ErrorMessageText(const ObLogV2::Log& log, const std::wstring& info) {
    std::wstring out;
    VelorinVdi::Ws2VirtCh::Protocol proto(log, [&out](const std::wstring& text) { out = text; });
    proto.Send(VelorinVdi::Ws2VirtCh::MsgError(VelorinVdi::Ws2VirtCh::ErrKind::win_service, info, std::nullopt));
    return out;
}

std::wstring Session::RefusalMessageText(const ObLogV2::Log& log, std::int64_t id, const std::wstring& reason) {
    std::wstring out;
    VelorinVdi::Ws2VirtCh::Protocol proto(log, [&out](const std::wstring& text) { out = text; });
    proto.Send(VelorinVdi::Ws2VirtCh::MsgError(VelorinVdi::Ws2VirtCh::ErrKind::bad_state_for_send,
                                               L"bad state for send: " + reason, id));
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
    const SockId from = GetSockId(socket);
    if (from == SockId(SockId::User)) {
        if (std::optional<std::wstring> failure = UserFailureInfo(data)) m_userFailure = std::move(failure);
    }
    m_relay.OnFrame(from, data);
}

void Session::WsOnError(ObWebSock::WebSocket& socket, const ObWebSock::WsError& error) {
    const SockId id = GetSockId(socket);
    // Before its user process attached, a session is a connection: its end is a trace.
    m_log.Add(m_userSock ? ObLogV2::TagInfo() : ObLogV2::TagLogTrace(), L"Recv error on {} socket: {}",
              id.ToWString(), error.ToString());
    if (id == SockId(SockId::Js)) {
        m_relay.JsLost();  // what the relay still had for it would only come back refused
        if (m_ending) {
            if (!m_userSock || m_userEnded) Shutdown(0);
            return;
        }
        if (m_userSock && !m_relay.IsUserLost() && !m_userClosing) {
            // The user process hears an end, not a dropped connection it would report as a
            // failure; its answer ends the session (below), at the latest the wait does.
            m_userClosing = true;
            m_userSock->Socket().CloseWithFrame(c_jsGoneCloseCode, c_jsGoneCloseReason);
            Shutdown(c_closeWaitMs);
            return;
        }
        if (!m_userClosing) Shutdown(c_socketErrorDelayMs);
    } else if (id == SockId(SockId::User)) {
        m_userEnded = true;
        if (m_ending) {
            if (m_relay.IsJsLost()) Shutdown(0);
            return;
        }
        if (m_userClosing) {
            Shutdown(0);
            return;
        }
        OnUserLost(error);
    }
}

void Session::WsOnUnsent(ObWebSock::WebSocket& socket, const std::vector<ObWebSock::WsData>& data) {
    if (GetSockId(socket) == SockId(SockId::User)) m_relay.OnUserUnsent(data);
}

// The desktop application learns of each "send" that will not be answered, then of the loss,
// then the close; the session goes with its connection.
void Session::OnUserLost(const ObWebSock::WsError& error) {
    if (m_relay.IsUserLost()) return;  // told already
    const std::optional<std::wstring> failure = UserFailure(error, m_userFailure);
    const std::wstring lost = UserLostText(error, failure);
    // An administrator learns from the log why this account's session ended.
    if (failure) m_log.Add(ObLogV2::TagWarning(), L"The user process of account {} {}", AccountText(m_caller), *failure);
    m_relay.UserLost(lost);
    // Behind what the socket still hands back: sends made before its error was known.
    PostLambda([this, lost] {
        SendJsError(lost);
        m_relay.CloseJs(c_userLostCloseCode, CloseReason(lost));
    });
}

}  // namespace AppVdi::WinService
