#pragma once

// A WebSocket server for an owner on a message thread: listens on one address and hands
// every accepted connection over as a WebSockHandle, which the owner turns into a
// WebSocket. Events reach the owner on its thread, in order: WsOnStartListen first, then
// WsOnNewConnection for each connection, or else exactly one WsOnServerError. The server
// accepts on the owner's thread (its own I/O context), and its connections stay there: an
// endpoint made of a handle on another thread reaches its I/O across threads. A server whose
// options say m_acceptApart accepts on the shared I/O thread instead, and each connection
// moves to the thread of the endpoint that claims it.
//
// Usage (in a message object that implements IWebSockSrvEvents):
//     ObWebSock::WebSockSrvOptions options;   // 127.0.0.1, a port the system picks
//     m_server = std::make_unique<ObWebSock::WebSocketSrv>(*this, options);
//     void WsOnNewConnection(WebSocketSrv&, WebSockHandle& h) override { Keep(new WebSocket(*this, h)); }

#include <memory>

#include "ObNet/HostAddr.h"
#include "ObWebSock/WebSockHandle.h"
#include "ObWebSock/WebSockSrvOptions.h"
#include "ObWebSock/WsError.h"
#include "ObWebSock/details/WebSockLog.h"
#include "ObWebSock/details/WsSrvEvent.h"
#include "Utils/CrossThreadRef.h"
#include "Utils/IBasicInterface.h"
#include "iCore/MsgObject.h"

namespace ObWebSock {

class WebSocketSrv;

class IWebSockSrvEvents : public Utils::IBasicInterface {
public:
    virtual void WsOnStartListen(WebSocketSrv& srv, const ObNet::HostAddr& addr) = 0;
    virtual void WsOnNewConnection(WebSocketSrv& srv, WebSockHandle& handle) = 0;
    virtual void WsOnServerError(WebSocketSrv& srv, const WsError& error) = 0;
};

class WebSocketSrv : public iCore::MsgObject {
public:
    // On the owner's message thread; returns once the server listens or has failed (the
    // failure arrives later, as WsOnServerError).
    WebSocketSrv(IWebSockSrvEvents& events, const WebSockSrvOptions& options);
    // Returns once the listening half is gone: no event reaches the owner afterwards.
    ~WebSocketSrv() override;

    WebSocketSrv(const WebSocketSrv&) = delete;
    WebSocketSrv& operator=(const WebSocketSrv&) = delete;

private:
    struct Holder;

    void OnEvent(const details::WsSrvEvent& event);

    details::WebSockLog m_log;
    std::unique_ptr<Holder> m_holder;
    WebSockSrvOptions m_opt;
    IWebSockSrvEvents& m_events;
    std::unique_ptr<Utils::CtRefImpl::CrossThreadRefHost> m_ctHost;
};

}  // namespace ObWebSock
