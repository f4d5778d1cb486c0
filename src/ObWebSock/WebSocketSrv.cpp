#include "ObWebSock/WebSocketSrv.h"

#include <optional>
#include <string>

#include <boost/system/system_error.hpp>

#include "ESS/Assert.h"
#include "ESS/Exceptions.h"
#include "ObWebSock/details/IoCall.h"
#include "ObWebSock/details/WsAsioError.h"
#include "ObWebSock/details/WsServerImpl.h"
#include "Utils/FuncRAII.h"
#include "Utils/StringUtils.h"
#include "iCore/MsgObjectPostProvider.h"

namespace ObWebSock {

namespace {

// Builds the listening half on the I/O thread; a failure becomes the error to report.
std::unique_ptr<Utils::IVirtualDestroy> CreateImpl(AsioUtils::IoContextRef& io, const WebSockSrvOptions& options,
                                                   const details::WsSrvEventRef& events, std::optional<WsError>& err) {
    try {
        return details::CreateWsServerImpl(io, options, events);
    } catch (const boost::system::system_error& e) {
        err = WsError(details::ErrorKindOf(e.code()), details::ErrorTextOf(e));
    } catch (const WsErrorException& e) {
        err = e.Value();
    } catch (const std::exception& e) {
        err = WsError(WsErrorType::CannotCreateServer, Utils::AnsiToWide(e.what()));
    }
    return nullptr;
}

}  // namespace

// The I/O context reference and the listening half, which is destroyed where it does its
// I/O: on the owner's thread, whose own context runs the server and its connections, or on
// the shared I/O thread for a server that accepts apart.
struct WebSocketSrv::Holder {
    explicit Holder(AsioUtils::IoContextRef io) : m_io(std::move(io)) {}
    AsioUtils::IoContextRef m_io;
    std::unique_ptr<Utils::FuncRAII> m_impl;
};

WebSocketSrv::WebSocketSrv(IWebSockSrvEvents& events, const WebSockSrvOptions& options)
    : iCore::MsgObject(NotOwned),
      m_log("WsSrv"),
      m_holder(std::make_unique<Holder>(options.m_acceptApart ? AsioUtils::IoContextRef()
                                                               : AsioUtils::IoContextRef(getMsgThread().IoContext()))),
      m_opt(options),
      m_events(events),
      m_ctHost(std::make_unique<Utils::CtRefImpl::CrossThreadRefHost>(*this)) {
    std::optional<WsError> err;
    if (m_opt.m_sslCfg) {
        // Refused, never downgraded: a peer expecting TLS must not get plain text.
        err = WsError(WsErrorType::CannotCreateServer, L"TLS (wss) is not supported by this server");
    } else {
        const details::WsSrvEventRef ref = m_ctHost->CreateRef([this](const details::WsSrvEvent& e) { OnEvent(e); });
        std::unique_ptr<Utils::IVirtualDestroy> impl;
        details::RunOnIoAndWait(m_holder->m_io, [&] { impl = CreateImpl(m_holder->m_io, m_opt, ref, err); }, false);
        if (impl) {
            auto shared = std::shared_ptr<Utils::IVirtualDestroy>(std::move(impl));
            AsioUtils::IoContextRef io = m_holder->m_io;
            m_holder->m_impl = std::make_unique<Utils::FuncRAII>([io, shared]() mutable {
                details::RunOnIoAndWait(io, [&shared] { shared.reset(); }, false);
            });
            return;
        }
    }
    ESS_ASSERT(err.has_value());
    const WsError error = *err;
    PostLambda([this, error] { OnEvent(details::SrvEvents::Error{error}); });
}

WebSocketSrv::~WebSocketSrv() {
    m_ctHost.reset();  // events already queued find no host and do nothing
    m_holder.reset();  // the listening half first, then the context reference
}

void WebSocketSrv::OnEvent(const details::WsSrvEvent& event) {
    if (const auto* error = std::get_if<details::SrvEvents::Error>(&event)) {
        m_events.WsOnServerError(*this, error->m_error);
    } else if (const auto* listen = std::get_if<details::SrvEvents::Listen>(&event)) {
        m_events.WsOnStartListen(*this, listen->m_addr);
    } else if (const auto* connected = std::get_if<details::SrvEvents::Connected>(&event)) {
        WebSockHandle handle = connected->m_handle;
        m_events.WsOnNewConnection(*this, handle);
    } else {
        throw ESS::NoReturnException();
    }
}

}  // namespace ObWebSock
