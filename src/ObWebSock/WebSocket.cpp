#include "ObWebSock/WebSocket.h"

#include "ESS/Assert.h"
#include "ESS/Exceptions.h"
#include "ObLogV2/ObLogTagV2.h"
#include "ObWebSock/details/ClaimedSocket.h"
#include "ObWebSock/details/IoCall.h"
#include "ObWebSock/details/WsSocketImpl.h"
#include "Utils/FuncRAII.h"
#include "iCore/MsgObjectPostProvider.h"

namespace ObWebSock {

// How the endpoint keeps its I/O context alive, reaches its engine and gets rid of it; the
// members go in reverse order: the reference, the engine (where it does its I/O), the
// context. Made on the owner's thread.
struct WebSocket::EngineAccess {
    explicit EngineAccess(const AsioUtils::IoContextRef& io)
        : m_io(io), m_onOwnerThread(!m_io.IsShared() && m_io.OnItsThread()) {}

    AsioUtils::IoContextRef m_io;
    // The engine's I/O runs on the owner's thread: it is called directly, a send starts at once.
    const bool m_onOwnerThread;
    std::unique_ptr<Utils::FuncRAII> m_destroyEngine;
    details::WsSocketRef m_ref{false};
    details::IWsSocket* m_local = nullptr;

    void Keep(std::unique_ptr<details::IWsSocketEngine> engine) {
        m_ref = engine->MakeRef();
        if (m_onOwnerThread) {
            m_local = engine.get();
            // Its owner is on its thread: it reads each message only once the owner has
            // handled the one before, as a busy owner would otherwise queue them all.
            m_local->PaceReadsByOwner();
        }
        std::shared_ptr<details::IWsSocketEngine> shared(std::move(engine));
        AsioUtils::IoContextRef io = m_io;
        m_destroyEngine = std::make_unique<Utils::FuncRAII>([io, shared]() mutable {
            details::RunOnIoAndWait(io, [&shared] { shared.reset(); }, true);
        });
    }
};

WebSocket::WebSocket(IWebSockEvents& owner, const char* logName)
    : iCore::MsgObject(NotOwned),
      m_log(logName),
      m_owner(owner),
      m_ctHost(std::make_unique<Utils::CtRefImpl::CrossThreadRefHost>(*this)) {}

WebSocket::WebSocket(IWebSockEvents& owner, const WebSockOptions& options) : WebSocket(owner, "WsSck") {
    m_engine = std::make_unique<EngineAccess>(AsioUtils::IoContextRef(getMsgThread().IoContext()));
    details::WsEventRef events = MakeEventRef();
    details::RunOnIoAndWait(
        m_engine->m_io, [&] { m_engine->Keep(details::CreateClientWsSocket(m_engine->m_io, options, events)); }, true);
}

WebSocket::WebSocket(IWebSockEvents& owner, WebSockHandle& handle) : WebSocket(owner, "WsSckSrv") {
    details::WsEventRef events = MakeEventRef();
    // The connection stays on the context that accepted it (the owner's own when the server
    // lives on the same thread), unless the server accepted it apart: then it is claimed into
    // the owner's own context, where its upgrade is answered.
    const bool apart = handle.ClaimAnywhere();
    m_engine = std::make_unique<EngineAccess>(apart ? AsioUtils::IoContextRef(getMsgThread().IoContext()) : handle.Io());
    details::RunOnIoAndWait(
        m_engine->m_io,
        [&] {
            const std::shared_ptr<details::ClaimedSocket> claimed = handle.Claim();
            if (!claimed) return;
            m_engine->Keep(apart ? details::CreateClaimedWsSocket(m_engine->m_io, *claimed, events)
                                 : details::CreateAcceptedWsSocket(m_engine->m_io, std::move(claimed->m_stream), events,
                                                                   claimed->m_settings));
        },
        true);
    if (!m_engine->m_destroyEngine) {
        PostLambda([this] {
            OnEvent(details::Events::Error{WsError(WsErrorType::CannotCreateServerSocketError,
                                                   L"Server socket cannot be created because of empty handler")});
        });
    }
}

WebSocket::~WebSocket() {
    m_ctHost.reset();  // queued events find no host: no callback once destruction has begun
    m_addrInfo.reset();
    m_engine.reset();
}

void WebSocket::Close() {
    m_ctHost.reset();  // events already on their way find no host
    m_engine->m_ref = details::WsSocketRef(false);
    m_engine->m_local = nullptr;
    m_engine->m_destroyEngine.reset();
    m_state = sDisconnected;
}

void WebSocket::CloseWithFrame(std::uint16_t code, const std::string& reason) {
    if (m_state != sConnected) return;
    m_state = sClosing;
    if (m_engine->m_local != nullptr) {
        m_engine->m_local->CloseWithFrame(code, reason);
    } else if (m_engine->m_ref.Alive()) {
        static_cast<void>(m_engine->m_ref.Call(&details::IWsSocket::CloseWithFrame, code, reason));
    }
}

void WebSocket::GiveUp(const std::wstring& why) {
    if (m_state != sConnected && m_state != sClosing) return;
    m_state = sClosing;
    if (m_engine->m_local != nullptr) {
        m_engine->m_local->GiveUp(why);
    } else if (m_engine->m_ref.Alive()) {
        static_cast<void>(m_engine->m_ref.Call(&details::IWsSocket::GiveUp, why));
    }
}

void WebSocket::ReportWrites(const std::function<void()>& onWritten) {
    ESS_ASSERT(onWritten && !m_onWritten && m_writtenWaits.empty());
    m_onWritten = onWritten;
    if (m_engine->m_local != nullptr) {
        m_engine->m_local->ReportWrites();
    } else if (m_engine->m_ref.Alive()) {
        static_cast<void>(m_engine->m_ref.Call(&details::IWsSocket::ReportWrites));
    }
}

void WebSocket::TrackPeerReads(HandledProof proof) {
    if (m_engine->m_local != nullptr) {
        m_engine->m_local->TrackPeerReads(proof);
    } else if (m_engine->m_ref.Alive()) {
        static_cast<void>(m_engine->m_ref.Call(&details::IWsSocket::TrackPeerReads, proof));
    }
}

void WebSocket::SetReadMessageMax(std::size_t bytes) {
    if (m_engine->m_local != nullptr) {
        m_engine->m_local->SetReadMessageMax(bytes);
    } else if (m_engine->m_ref.Alive()) {
        static_cast<void>(m_engine->m_ref.Call(&details::IWsSocket::SetReadMessageMax, bytes));
    }
}

void WebSocket::HoldReading(bool hold) {
    if (hold == m_readHeld) return;
    m_readHeld = hold;
    if (m_engine->m_local != nullptr) {
        m_engine->m_local->HoldReading(hold);
    } else if (m_engine->m_ref.Alive()) {
        static_cast<void>(m_engine->m_ref.Call(&details::IWsSocket::HoldReading, hold));
    }
}

void WebSocket::ChargeReadsTo(const std::shared_ptr<ReadBudget>& budget) {
    if (m_engine->m_local != nullptr) {
        m_engine->m_local->ChargeReadsTo(budget);
    } else if (m_engine->m_ref.Alive()) {
        static_cast<void>(m_engine->m_ref.Call(&details::IWsSocket::ChargeReadsTo, budget));
    }
}

details::WsEventRef WebSocket::MakeEventRef() {
    return m_ctHost->CreateRef([this](const details::WsEvent& event) { OnEvent(event); });
}

bool WebSocket::CanSend() const {
    return m_state == sConnected && (m_engine->m_local != nullptr || m_engine->m_ref.Alive());
}

void WebSocket::SendBy(void (details::IWsSocket::*send)(const WsData&), const WsData& data) {
    if (m_engine->m_local != nullptr) {
        (m_engine->m_local->*send)(data);
    } else {
        static_cast<void>(m_engine->m_ref.Call(send, data));
    }
}

void WebSocket::Send(const WsData& data) {
    if (CanSend()) return SendBy(&details::IWsSocket::Send, data);
    PostLambda([this] {
        m_owner.WsOnError(*this, WsError(WsErrorType::CannotSendInTheStateError,
                                         L"Send to socket that is not in Connected state"));
    });
}

void WebSocket::SendTellingWritten(const WsData& data, std::function<void()> onWritten) {
    ESS_ASSERT(onWritten && !m_onWritten);
    if (!CanSend()) return Send(data);  // refused as any send in this state
    m_writtenWaits.push_back(std::move(onWritten));
    SendBy(&details::IWsSocket::SendTellingWritten, data);
}

bool WebSocket::BacklogFull() const {
    if (m_state != sConnected) return false;
    if (m_engine->m_local != nullptr) return m_engine->m_local->BacklogFull();
    return m_backlogToldFull;
}

void WebSocket::OnEvent(const details::WsEvent& event) {
    if (const auto* error = std::get_if<details::Events::Error>(&event)) {
        if (m_state == sDisconnected) {
            m_log->Add(ObLogV2::TagWarning(), L"Error in disconnected state: {}", error->m_error.ToString());
            return;
        }
        m_state = sDisconnected;
        m_writtenWaits.clear();  // what was not written by now never will be
        m_owner.WsOnError(*this, error->m_error);
    } else if (const auto* data = std::get_if<details::Events::RecvData>(&event)) {
        const std::weak_ptr<const bool> alive = m_alive;
        m_owner.WsOnData(*this, data->m_data);
        // The owner may have destroyed or closed this endpoint meanwhile.
        if (!alive.expired() && m_engine->m_local != nullptr) m_engine->m_local->Handled();
    } else if (const auto* connected = std::get_if<details::Events::Connected>(&event)) {
        if (m_state == sConnected) {
            m_log->Add(ObLogV2::TagWarning(), "Connected event in connected state");
            return;
        }
        m_addrInfo = connected->m_addrInfo;
        m_state = sConnected;
        m_owner.WsOnConnected(*this);
    } else if (std::holds_alternative<details::Events::Written>(event)) {
        if (m_onWritten) {
            m_onWritten();
        } else if (!m_writtenWaits.empty()) {
            const std::function<void()> onWritten = std::move(m_writtenWaits.front());
            m_writtenWaits.pop_front();
            onWritten();
        }
    } else if (const auto* backlog = std::get_if<details::Events::Backlog>(&event)) {
        if (m_state != sConnected) return;
        m_backlogToldFull = backlog->m_full;
        m_owner.WsOnBacklog(*this, backlog->m_full);
    } else if (const auto* unsent = std::get_if<details::Events::Unsent>(&event)) {
        m_owner.WsOnUnsent(*this, unsent->m_data);  // in any state: the owner's messages
    } else if (const auto* unread = std::get_if<details::Events::Unread>(&event)) {
        m_owner.WsOnUnread(*this, unread->m_data);
    } else {
        throw ESS::NoReturnException();
    }
}

}  // namespace ObWebSock
