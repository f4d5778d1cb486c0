#include "AppVdi/WinService/SessionRelay.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "ESS/Assert.h"
#include "ObLogV2/ObLogTagV2.h"
#include "ObWebSock/WsData.h"

namespace AppVdi::WinService {

namespace {

std::size_t Cost(const std::wstring& text) { return text.size() * 4; }

bool Fits(std::size_t frames, std::size_t bytes, std::size_t cost, const SessionRelay::Limits& limits) {
    return frames < limits.m_frames && cost <= limits.m_bytes - bytes;
}

}  // namespace

SessionRelay::SessionRelay(const ObLogV2::Log& log, IRelaySocket& js, ErrorFn errorFn)
    : m_log(log), m_errorFn(std::move(errorFn)), m_js{SockId::Js, &js, {}, 0, {}, 0, false}, m_user{SockId::User, nullptr, {}, 0, {}, 0, false} {
    ESS_ASSERT(m_errorFn);
}

void SessionRelay::AttachUser(IRelaySocket& user) {
    ESS_ASSERT(!m_user.m_socket);
    m_user.m_socket = &user;
    std::deque<std::wstring> early;
    early.swap(m_early);
    m_earlyBytes = 0;
    for (const std::wstring& text : early) Send(m_user, text);
}

void SessionRelay::OnFrame(SockId from, const ObWebSock::WsData& data) {
    const std::string what = data.IsText() ? fmt::format("txt {}", data.GetTextMessage().size())
                                           : fmt::format("bin {}", data.GetBinaryData().Size());
    m_log.Add(ObLogV2::TagInfo(), "recv {} from {}, js {}, user {}", what, from.ToString(),
              static_cast<const void*>(m_js.m_socket), static_cast<const void*>(m_user.m_socket));
    if (!data.IsText()) {
        m_log.Add(ObLogV2::TagWarning(), "Recv binary data on {} sock", from.ToString());
        return;
    }
    const std::wstring& text = data.GetTextMessage();
    if (from == SockId(SockId::Js)) {
        if (m_user.m_socket) return Send(m_user, text);
        if (!Fits(m_early.size(), m_earlyBytes, Cost(text), c_earlyLimits)) {
            return Drop(m_earlyDropping, c_earlyDropText);
        }
        m_earlyBytes += Cost(text);
        m_early.push_back(text);
    } else if (from == SockId(SockId::User)) {
        Send(m_js, text);
    } else {
        m_log.Add(ObLogV2::TagWarning(), "Recv data from {} socket", from.ToString());
    }
}

void SessionRelay::SendToJs(const std::wstring& text) { Send(m_js, text); }

void SessionRelay::OnWritten(SockId id) {
    Side& side = SideOf(id);
    if (side.m_inFlight.empty()) return;  // not one of ours
    side.m_inFlightBytes -= side.m_inFlight.front();
    side.m_inFlight.pop_front();
    Pump(side);
}

std::size_t SessionRelay::Waiting(SockId id) const {
    return id == SockId(SockId::Js) ? m_js.m_waiting.size() : m_user.m_waiting.size();
}

SessionRelay::Side& SessionRelay::SideOf(SockId id) {
    ESS_ASSERT(id == SockId(SockId::Js) || id == SockId(SockId::User));
    return id == SockId(SockId::Js) ? m_js : m_user;
}

void SessionRelay::Send(Side& side, const std::wstring& text) {
    ESS_ASSERT(side.m_socket);
    if (!Fits(side.m_waiting.size(), side.m_waitingBytes, Cost(text), c_sendLimits)) {
        return Drop(side.m_dropping, fmt::format(fmt::runtime(c_sendDropText), side.m_id.ToWString()));
    }
    side.m_waitingBytes += Cost(text);
    side.m_waiting.push_back(text);
    Pump(side);
}

void SessionRelay::Pump(Side& side) {
    while (!side.m_waiting.empty()) {
        const std::size_t cost = Cost(side.m_waiting.front());
        // One frame always goes, whatever its size: the layer takes a frame while it writes none.
        if (!side.m_inFlight.empty() &&
            (side.m_inFlight.size() >= c_maxInFlight || cost > c_inFlightBytes - side.m_inFlightBytes)) {
            return;
        }
        std::wstring text = std::move(side.m_waiting.front());
        side.m_waiting.pop_front();
        side.m_waitingBytes -= cost;
        side.m_inFlight.push_back(cost);
        side.m_inFlightBytes += cost;
        side.m_socket->SendText(text);
    }
    side.m_dropping = false;  // drained: a later drop starts a new run
}

void SessionRelay::Drop(bool& reported, const std::wstring& info) {
    ++m_dropped;
    if (reported) return;
    reported = true;
    m_log.Add(ObLogV2::TagWarning(), L"{}", info);
    m_errorFn(info);
}

}  // namespace AppVdi::WinService
