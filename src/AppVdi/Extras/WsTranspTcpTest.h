#pragma once

// The endpoint side's TCP echo check in the place of its media WebSocket server: it carries
// no WebSocket traffic (sending does nothing, no event ever comes, never connected) and
// starts a TcpEchoServer on the given port after the given delay.
// A message object: made, used and destroyed on its thread.

#include <cstddef>
#include <memory>
#include <string>

#include "AppVdi/Extras/TcpEchoServer.h"
#include "ObWebSock/WebSockOptions.h"
#include "ObLogV2/ObLogNodeV2.h"
#include "VelorinVdi/Common/IWsTransp.h"
#include "iCore/MsgObject.h"

namespace AppVdi::Extras {

class WsTranspTcpTest : public iCore::MsgObject, public VelorinVdi::Common::IWsTransp {
public:
    WsTranspTcpTest(ObLogV2::Log& parentLog, int delayMs, int port);
    ~WsTranspTcpTest() override;

    // IWsTransp
    void Send(const std::wstring&) override {}
    [[nodiscard]] Utils::NotificationHandle Subscribe(const Subscriber&) override { return {}; }
    bool IsConnected() override { return false; }
    std::size_t ReadMessageMax() const override { return ObWebSock::c_defaultReadMessageMax; }

    // The echo server, once started.
    const TcpEchoServer* Server() const { return m_test.get(); }

private:
    void CreateServer(int port);

    ObLogV2::Log m_log;
    std::unique_ptr<TcpEchoServer> m_test;
};

}  // namespace AppVdi::Extras
