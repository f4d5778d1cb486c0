#include "AppVdi/WinService/ClosingSockets.h"

#include <algorithm>
#include <utility>

#include "AppVdi/WinService/CloseReason.h"
#include "AppVdi/WinService/SockWrapper.h"

namespace AppVdi::WinService {

ClosingSockets::ClosingSockets() : iCore::MsgObject(NotOwned) {}

ClosingSockets::~ClosingSockets() = default;

void ClosingSockets::Close(std::unique_ptr<SockWrapper> socket, std::uint16_t code, const std::wstring& text) {
    if (!socket) return;
    if (m_closing.size() >= c_maxClosing) m_closing.pop_front();
    socket->ForwardTo(*this);
    socket->Socket().CloseWithFrame(code, CloseReason(text));
    m_closing.push_back(std::move(socket));
}

void ClosingSockets::WsOnError(ObWebSock::WebSocket& socket, const ObWebSock::WsError&) {
    // Not from inside the socket's own callback: its end is posted.
    PostLambda([this, gone = &socket] {
        // Ended, not one made since at the same address (that one is still closing).
        const auto it = std::find_if(m_closing.begin(), m_closing.end(), [gone](const std::unique_ptr<SockWrapper>& s) {
            return &s->Socket() == gone && s->Socket().GetState() == ObWebSock::WebSocket::sDisconnected;
        });
        if (it != m_closing.end()) m_closing.erase(it);
    });
}

}  // namespace AppVdi::WinService
