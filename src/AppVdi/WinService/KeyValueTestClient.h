#pragma once

// The console client of the key-value service on its own message thread: connects to
// 127.0.0.1 at the given port, carries out its plan, prints what comes back and stops the
// thread. The thread owns and destroys it.

#include <memory>
#include <string>

#include "AppVdi/WinService/KeyValueClientPlan.h"
#include "ObLogV2/ObLogNodeV2.h"
#include "ObWebSock/WebSocket.h"
#include "iCore/MsgObject.h"

namespace AppVdi::WinService {

class KeyValueTestClient : public iCore::MsgObject, public ObWebSock::IWebSockEvents {
public:
    // *exitCode receives the run's result when the client stops: 0 after a reply, after
    // BAD's time-out and after NOTIFICATION's key; 1 after a socket error or a time-out
    // without reply.
    KeyValueTestClient(const KeyValueClientPlan& plan, int port, int* exitCode);
    ~KeyValueTestClient() override;

private:
    void WsOnConnected(ObWebSock::WebSocket& socket) override;
    void WsOnData(ObWebSock::WebSocket& socket, const ObWebSock::WsData& data) override;
    void WsOnError(ObWebSock::WebSocket& socket, const ObWebSock::WsError& error) override;

    void Finish(int exitCode);
    void SendMalformedFrames();

    ObLogV2::Log m_log;
    KeyValueClientPlan m_plan;
    int* m_exitCode;
    bool m_finished = false;
    std::unique_ptr<ObWebSock::WebSocket> m_socket;
};

}  // namespace AppVdi::WinService
