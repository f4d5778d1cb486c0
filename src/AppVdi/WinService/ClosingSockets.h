#pragma once

// Connections a service refuses before any owner took them (over a look-up cap, their place
// taken by another account): each is told why with a close frame and kept until the peer
// answers it or the closing handshake's time-out ends it, so a refused caller reads a reason
// instead of an abrupt end. At most c_maxClosing are kept; beyond, the oldest is dropped at
// once (its peer sees the connection end without the frame), so a flood costs no more.
// A message object: made, used and destroyed on the service's thread.
//
// Usage:
//     m_closing.Close(std::move(socket), 1008, L"too many connections of this account");

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "ObWebSock/WebSocket.h"
#include "iCore/MsgObject.h"

namespace AppVdi::WinService {

class SockWrapper;

class ClosingSockets : public iCore::MsgObject, public ObWebSock::IWebSockEvents {
public:
    static constexpr std::size_t c_maxClosing = 256;
    static constexpr std::uint16_t c_refusedCode = 1008;

    ClosingSockets();
    ~ClosingSockets() override;
    ClosingSockets(const ClosingSockets&) = delete;
    ClosingSockets& operator=(const ClosingSockets&) = delete;

    // Sends the close frame (the text cut to what a frame carries) and keeps the socket until
    // its end.
    void Close(std::unique_ptr<SockWrapper> socket, std::uint16_t code, const std::wstring& text);
    std::size_t Closing() const { return m_closing.size(); }

    // ObWebSock::IWebSockEvents: what the refused peer still sends is dropped.
    void WsOnConnected(ObWebSock::WebSocket&) override {}
    void WsOnData(ObWebSock::WebSocket&, const ObWebSock::WsData&) override {}
    void WsOnError(ObWebSock::WebSocket& socket, const ObWebSock::WsError& error) override;

private:
    std::deque<std::unique_ptr<SockWrapper>> m_closing;  // oldest first
};

}  // namespace AppVdi::WinService
