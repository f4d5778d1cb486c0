#pragma once

// The WebSocket ping's client on a message thread of its own ("WsPingClient") in this
// process: what the endpoint side runs, since the shipped program takes no run modes (its
// client copy, "/entry WsSockPingClient", needs the debug marker). The client echoes until
// its connection ends; destroying this object stops its thread and waits for it.
//
// Usage (on the ping server's message thread):
//     m_localClient = std::make_unique<AppVdi::Extras::WsPing::LocalClient>(port);

#include "iCore/ThreadRunnerFunc.h"

namespace AppVdi::Extras::WsPing {

class LocalClient {
public:
    explicit LocalClient(int port);

    LocalClient(const LocalClient&) = delete;
    LocalClient& operator=(const LocalClient&) = delete;

private:
    iCore::ThreadRunnerFunc m_runner;
};

}  // namespace AppVdi::Extras::WsPing
