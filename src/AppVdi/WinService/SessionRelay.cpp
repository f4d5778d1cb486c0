#include "AppVdi/WinService/SessionRelay.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "ESS/Assert.h"
#include "ObLogV2/ObLogTagV2.h"
#include "ObWebSock/WsData.h"
#include "Utils/StringUtils.h"

namespace AppVdi::WinService {

namespace {

// The characters of a valid UTF-8 text (each begins with a byte that is no continuation
// byte): what its wide form would hold, without making it.
std::size_t Characters(const std::string& utf8) {
    return static_cast<std::size_t>(
        std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

bool Fits(std::size_t frames, std::size_t bytes, std::size_t cost, const SessionRelay::Limits& limits) {
    return frames < limits.m_frames && bytes <= limits.m_bytes && cost <= limits.m_bytes - bytes;
}

bool Reaches(std::size_t frames, std::size_t bytes, const SessionRelay::Limits& mark) {
    return frames >= mark.m_frames || bytes >= mark.m_bytes;
}

bool Within(std::size_t frames, std::size_t bytes, const SessionRelay::Limits& mark) {
    return frames <= mark.m_frames && bytes <= mark.m_bytes;
}

}  // namespace

void IRelaySocket::SendFrame(const ObWebSock::WsData& frame) { SendText(frame.GetTextMessage()); }

SessionRelay::SessionRelay(const ObLogV2::Log& log, IRelaySocket& js, ErrorFn errorFn)
    : m_log(log), m_errorFn(std::move(errorFn)), m_js{SockId::Js, &js, {}, 0, {}, 0, false}, m_user{SockId::User, nullptr, {}, 0, {}, 0, false} {
    ESS_ASSERT(m_errorFn);
}

void SessionRelay::AttachUser(IRelaySocket& user) {
    ESS_ASSERT(!m_user.m_socket);
    m_user.m_socket = &user;
    std::deque<Frame> early;
    early.swap(m_early);
    m_earlyBytes = 0;
    for (Frame& frame : early) Send(m_user, std::move(frame));
    UpdateHolds();
}

void SessionRelay::OnFrame(SockId from, const ObWebSock::WsData& data) {
    // A line per frame only when tracing: at the shipped level a busy host would write one
    // for each of thousands of frames a second, on the thread that relays them.
    if (!data.IsText()) {
        m_log.Add(ObLogV2::TagLogTrace(), "recv bin {} from {}, js {}, user {}", data.GetBinaryData().Size(),
                  from.ToString(), static_cast<const void*>(m_js.m_socket), static_cast<const void*>(m_user.m_socket));
        m_binaryFrames.Add("Recv binary data", "Recv binary data on " + from.ToString() + " sock");
        return;
    }
    m_binaryFrames.End();
    // A received text stays in the UTF-8 of its frame: counted there, sent on as it is.
    const std::size_t characters = Characters(data.GetTextUtf8());
    m_log.Add(ObLogV2::TagLogTrace(), "recv txt {} from {}, js {}, user {}", characters, from.ToString(),
              static_cast<const void*>(m_js.m_socket), static_cast<const void*>(m_user.m_socket));
    Frame frame{data, characters * 4};
    if (from == SockId(SockId::Js)) {
        if (m_user.m_socket) return Send(m_user, std::move(frame));
        if (!Fits(m_early.size(), m_earlyBytes, frame.m_cost, c_earlyLimits)) {
            return Drop(m_earlyDropping, c_earlyDropText);
        }
        m_earlyBytes += frame.m_cost;
        m_early.push_back(std::move(frame));
        UpdateHolds();
    } else if (from == SockId(SockId::User)) {
        Send(m_js, std::move(frame));
    } else {
        m_log.Add(ObLogV2::TagWarning(), "Recv data from {} socket", from.ToString());
    }
}

void SessionRelay::SendToJs(const std::wstring& text) { Send(m_js, Frame{ObWebSock::WsData(text), text.size() * 4}); }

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

bool SessionRelay::Holds(SockId id) const { return id == SockId(SockId::Js) ? m_js.m_held : m_user.m_held; }

SessionRelay::Side& SessionRelay::SideOf(SockId id) {
    ESS_ASSERT(id == SockId(SockId::Js) || id == SockId(SockId::User));
    return id == SockId(SockId::Js) ? m_js : m_user;
}

void SessionRelay::Send(Side& side, Frame frame) {
    ESS_ASSERT(side.m_socket);
    if (!Fits(side.m_waiting.size(), side.m_waitingBytes, frame.m_cost, c_sendLimits)) {
        return Drop(side.m_dropping, fmt::format(fmt::runtime(c_sendDropText), side.m_id.ToWString()));
    }
    side.m_waitingBytes += frame.m_cost;
    side.m_waiting.push_back(std::move(frame));
    Pump(side);
}

void SessionRelay::Pump(Side& side) {
    while (!side.m_waiting.empty()) {
        const std::size_t cost = side.m_waiting.front().m_cost;
        // One frame always goes, whatever its size: the layer takes a frame while it writes none.
        // A frame larger than the bound leaves the count above it until written.
        if (!side.m_inFlight.empty() &&
            (side.m_inFlight.size() >= c_maxInFlight || side.m_inFlightBytes >= c_inFlightBytes ||
             cost > c_inFlightBytes - side.m_inFlightBytes)) {
            break;
        }
        const ObWebSock::WsData data = std::move(side.m_waiting.front().m_data);
        side.m_waiting.pop_front();
        side.m_waitingBytes -= cost;
        side.m_inFlight.push_back(cost);
        side.m_inFlightBytes += cost;
        side.m_socket->SendFrame(data);
    }
    if (side.m_waiting.empty()) EndDrops(side.m_dropping);  // drained: a later drop starts a new run
    if (!side.m_backedUp && Reaches(side.m_waiting.size(), side.m_waitingBytes, c_waitHighWater)) {
        side.m_backedUp = true;
    } else if (side.m_backedUp && Within(side.m_waiting.size(), side.m_waitingBytes, c_waitLowWater)) {
        side.m_backedUp = false;
    }
    UpdateHolds();
}

// Frames for the user process come from the desktop application's socket, and the other way
// round; the desktop application's frames also wait while no user process is there.
void SessionRelay::UpdateHolds() {
    const bool earlyBackedUp = !m_user.m_socket && Reaches(m_early.size(), m_earlyBytes, c_earlyHighWater);
    Hold(m_js, m_user.m_backedUp || earlyBackedUp);
    if (m_user.m_socket) Hold(m_user, m_js.m_backedUp);
}

void SessionRelay::Hold(Side& side, bool hold) {
    if (hold == side.m_held) return;
    side.m_held = hold;
    side.m_socket->HoldReading(hold);
}

void SessionRelay::Drop(bool& reported, const std::wstring& info) {
    ++m_dropped;
    m_drops.Add(Utils::WideToUtf8(info), Utils::WideToUtf8(info));
    if (reported) return;
    reported = true;
    m_errorFn(info);
}

void SessionRelay::EndDrops(bool& reported) {
    if (!reported) return;
    reported = false;
    m_drops.End();
}

}  // namespace AppVdi::WinService
