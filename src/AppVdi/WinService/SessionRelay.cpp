#include "AppVdi/WinService/SessionRelay.h"

#include <algorithm>
#include <iterator>
#include <unordered_map>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "ESS/Assert.h"
#include "ObLogV2/ObLogTagV2.h"
#include "ObWebSock/WsData.h"
#include "Utils/StringUtils.h"
#include "VelorinVdi/Ws2VirtCh/FramesTaken.h"
#include "VelorinVdi/Ws2VirtCh/SendId.h"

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

SessionRelay::SessionRelay(const ObLogV2::Log& log, IRelaySocket& js, ErrorFn errorFn, RefuseFn refuseFn,
                           const Bounds& bounds)
    : m_log(log),
      m_bounds(bounds),
      m_errorFn(std::move(errorFn)),
      m_refuseFn(std::move(refuseFn)),
      m_js{SockId::Js, &js, {}, 0, {}, 0, false},
      m_user{SockId::User, nullptr, {}, 0, {}, 0, false} {
    ESS_ASSERT(m_errorFn && m_refuseFn);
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
    const std::string& utf8 = data.GetTextUtf8();
    if (m_log.Active(ObLogV2::TagLogTrace().Level())) {  // counting the characters costs a pass
        m_log.Add(ObLogV2::TagLogTrace(), "recv txt {} from {}, js {}, user {}", Characters(utf8), from.ToString(),
                  static_cast<const void*>(m_js.m_socket), static_cast<const void*>(m_user.m_socket));
    }
    Frame frame{data, utf8.size()};
    if (from == SockId(SockId::Js)) {
        if (m_userLost) {
            ++m_givenUp;
            // Read before the close went out (the socket is held from the close's request on):
            // answered. Once the close is written nothing more can be sent: the close tells.
            if (m_jsClosed || m_jsLost) {
                return m_afterClose.Add("Js recv after close", "Js recv after its close, not answered");
            }
            static_cast<void>(Refuse(data, c_lostText + *m_userLost));
            return;
        }
        if (m_user.m_socket) return Send(m_user, std::move(frame));
        if (!Fits(m_early.size(), m_earlyBytes, frame.m_cost, m_bounds.m_early)) {
            return Drop(m_user, data, m_earlyDropping, c_earlyDropText);
        }
        m_earlyBytes += frame.m_cost;
        m_early.push_back(std::move(frame));
        UpdateHolds();
    } else if (from == SockId(SockId::User)) {
        // A read that ended just as the connection failed may be reported behind the failure:
        // every send has had its answer by then, so such a late echo would be a second one.
        if (m_userLost) return m_afterClose.Add("User recv after loss", "User recv after its loss, dropped");
        // The user process's word to the service alone: never relayed.
        if (const std::optional<std::uint64_t> taken = VelorinVdi::Ws2VirtCh::FramesTakenCount(utf8)) {
            return Taken(*taken);
        }
        Answered(data);
        Send(m_js, std::move(frame));
    } else {
        m_log.Add(ObLogV2::TagWarning(), "Recv data from {} socket", from.ToString());
    }
}

void SessionRelay::SendToJs(const std::wstring& text) {
    Send(m_js, Frame{ObWebSock::WsData(text), text.size() * 4}, true);
}

void SessionRelay::OnWritten(SockId id) {
    Side& side = SideOf(id);
    if (side.m_inFlight.empty()) return;  // not one of ours
    side.m_inFlightBytes -= side.m_inFlight.front();
    side.m_inFlight.pop_front();
    if (&side == &m_js && m_jsClosed && side.m_inFlight.empty()) side.m_socket->CloseIsNext();
    Pump(side);
}

void SessionRelay::OnUserUnsent(const std::vector<ObWebSock::WsData>& frames) {
    if (m_userLost) return;  // handed to the socket: answered by UserLost
    m_userUnsent.insert(m_userUnsent.end(), frames.begin(), frames.end());
}

// In the order the desktop application sent them: those written to the user process that it
// has not answered first, then those its socket had not written, then those still here.
void SessionRelay::UserLost(const std::wstring& failure) {
    if (m_userLost) return;
    m_userLost = failure;
    const std::vector<ObWebSock::WsData> unsentHanded = std::exchange(m_userUnsent, {});
    const std::vector<std::int64_t> unanswered = TakeUnanswered(unsentHanded);
    m_givenUp += unanswered.size();
    RefuseIds(unanswered, c_unreadText + failure);
    std::vector<ObWebSock::WsData> unsent = unsentHanded;
    for (Frame& frame : m_user.m_waiting) unsent.push_back(std::move(frame.m_data));
    for (Frame& frame : m_early) unsent.push_back(std::move(frame.m_data));
    m_user.m_waiting.clear();
    m_user.m_waitingBytes = 0;
    m_user.m_inFlight.clear();  // handed back by the socket, or written
    m_user.m_inFlightBytes = 0;
    m_user.m_backedUp = false;
    m_early.clear();
    m_earlyBytes = 0;
    EndDrops(m_user.m_dropping);
    Refuse(unsent, c_unsentText + failure);
    UpdateHolds();  // the desktop application's frames are answered at once from now on
}

void SessionRelay::CloseJs(std::uint16_t code, const std::string& reason) {
    if (m_jsClose) return;
    m_jsClose.emplace(code, reason);
    // Read no more until it is written: what was read by then is answered.
    Pump(m_js);
}

std::size_t SessionRelay::Waiting(SockId id) const {
    return id == SockId(SockId::Js) ? m_js.m_waiting.size() : m_user.m_waiting.size();
}

bool SessionRelay::Holds(SockId id) const { return id == SockId(SockId::Js) ? m_js.m_held : m_user.m_held; }

bool SessionRelay::WaitsForTaking() const {
    return m_user.m_socket && !m_userLost && m_untaken.size() >= m_bounds.m_unansweredMax;
}

SessionRelay::Side& SessionRelay::SideOf(SockId id) {
    ESS_ASSERT(id == SockId(SockId::Js) || id == SockId(SockId::User));
    return id == SockId(SockId::Js) ? m_js : m_user;
}

void SessionRelay::Send(Side& side, Frame frame, bool own) {
    ESS_ASSERT(side.m_socket);
    if (&side == &m_js && (m_jsClosed || m_jsLost)) {
        // Its connection is closing or gone: the socket would take nothing more.
        ++m_dropped;
        m_afterClose.Add("Js send after close", "A frame to Js is dropped: its connection is closing or gone");
        return;
    }
    if (!own && !Fits(side.m_waiting.size(), side.m_waitingBytes, frame.m_cost, m_bounds.m_send)) {
        return Drop(side, frame.m_data, side.m_dropping,
                    fmt::format(fmt::runtime(c_sendDropText), side.m_id.ToWString()));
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
            (side.m_inFlight.size() >= m_bounds.m_maxInFlight || side.m_inFlightBytes >= m_bounds.m_inFlightBytes ||
             cost > m_bounds.m_inFlightBytes - side.m_inFlightBytes)) {
            break;
        }
        const ObWebSock::WsData data = std::move(side.m_waiting.front().m_data);
        side.m_waiting.pop_front();
        side.m_waitingBytes -= cost;
        side.m_inFlight.push_back(cost);
        side.m_inFlightBytes += cost;
        if (&side == &m_user) Handing(data);
        side.m_socket->SendFrame(data);
    }
    if (side.m_waiting.empty()) EndDrops(side.m_dropping);  // drained: a later drop starts a new run
    if (&side == &m_js && m_jsClose && !m_jsClosed && side.m_waiting.empty()) {
        // Behind everything it was sent: the layer writes the close frame last.
        m_jsClosed = true;
        side.m_socket->Close(m_jsClose->first, m_jsClose->second);
        if (side.m_inFlight.empty()) side.m_socket->CloseIsNext();
    }
    if (!side.m_backedUp && Reaches(side.m_waiting.size(), side.m_waitingBytes, m_bounds.m_waitHighWater)) {
        side.m_backedUp = true;
    } else if (side.m_backedUp && Within(side.m_waiting.size(), side.m_waitingBytes, m_bounds.m_waitLowWater)) {
        side.m_backedUp = false;
    }
    UpdateHolds();
}

// Frames for the user process come from the desktop application's socket, and the other way
// round; the desktop application's frames also wait while no user process is there. The
// desktop application's socket is held as well while the frames for it back up: one that reads
// slower than it sends would otherwise run ahead of its answers by whatever the user process's
// sockets absorb, and each send so far ahead is one more to refuse at a loss. Once the user
// process is lost, each frame of the desktop application is answered by one of the relay's
// own: they back up the same way; and from the close's request until the close is written it
// is held (then reading goes on only to see the connection's end).
void SessionRelay::UpdateHolds() {
    const bool earlyBackedUp = !m_user.m_socket && Reaches(m_early.size(), m_earlyBytes, m_bounds.m_earlyHighWater);
    const bool closing = m_jsClose && !m_jsClosed;
    Hold(m_js, !m_jsClosed && (m_user.m_backedUp || earlyBackedUp || m_js.m_backedUp || closing || WaitsForTaking()));
    if (m_user.m_socket && !m_userLost) Hold(m_user, m_js.m_backedUp);
}

void SessionRelay::Hold(Side& side, bool hold) {
    if (hold == side.m_held) return;
    side.m_held = hold;
    side.m_socket->HoldReading(hold);
}

void SessionRelay::Drop(const Side& side, const ObWebSock::WsData& frame, bool& reported, const std::wstring& info) {
    ++m_dropped;
    m_drops.Add(Utils::WideToUtf8(info), Utils::WideToUtf8(info));
    // Only the desktop application's frames go to the user process: its sends are answered each.
    if (&side == &m_user && Refuse(frame, info)) return;
    if (reported) return;
    reported = true;
    m_errorFn(info);
}

void SessionRelay::EndDrops(bool& reported) {
    if (!reported) return;
    reported = false;
    m_drops.End();
}

void SessionRelay::Handing(const ObWebSock::WsData& frame) {
    const std::uint64_t number = m_handedFrames++;
    const std::optional<std::int64_t> id =
        frame.IsText() ? VelorinVdi::Ws2VirtCh::SendId(frame.GetTextUtf8()) : std::nullopt;
    if (!id) return;
    m_pending.emplace_hint(m_pending.end(), number, *id);
    m_pendingById.emplace(*id, number);
    m_untaken.push_back(number);
}

// The user process reads its frames in the order they were handed: a count below its last
// word, or beyond what it was handed, is no word of a working user process.
void SessionRelay::Taken(std::uint64_t count) {
    if (count < m_takenFrames || count > m_handedFrames) {
        m_badTakenWord.Add("Bad count of frames taken",
                           fmt::format("The user process says it took on {} frames, after {}, of {} handed to it: "
                                       "ignored",
                                       count, m_takenFrames, m_handedFrames));
        return;
    }
    m_badTakenWord.End();
    for (auto p = m_pending.lower_bound(m_takenFrames); p != m_pending.end() && p->first < count; ++p) ++m_pendingTaken;
    while (!m_untaken.empty() && m_untaken.front() < count) m_untaken.pop_front();
    m_takenFrames = count;
    ForgetBeyondBound();
    UpdateHolds();
}

// Those taken on come first in the record: the oldest of them go.
void SessionRelay::ForgetBeyondBound() {
    while (m_pendingTaken > m_bounds.m_unansweredMax) {
        const auto oldest = m_pending.begin();
        ESS_ASSERT(oldest->first < m_takenFrames);
        m_pendingById.erase({oldest->second, oldest->first});
        m_unansweredForgotten.Add(
            "Send taken on unanswered is given up",
            fmt::format("Send {} is no longer kept for an answer: more than {} sends the user process took on wait "
                        "for one",
                        oldest->second, m_bounds.m_unansweredMax));
        m_pending.erase(oldest);
        --m_pendingTaken;
    }
}

// An answer names the send it answers; the oldest handed one of that id counts as answered.
// It only spares the send a refusal at a loss: what the desktop application may send ahead
// is the user process's word alone.
void SessionRelay::Answered(const ObWebSock::WsData& frame) {
    if (m_pending.empty()) return;  // nothing to look for: the frame is not read
    const std::optional<VelorinVdi::Ws2VirtCh::AnsweredSend> answer =
        VelorinVdi::Ws2VirtCh::AnswerOrigin(frame.GetTextUtf8());
    if (!answer) return;
    const auto oldest = m_pendingById.lower_bound({answer->m_id, 0});
    if (oldest == m_pendingById.end() || oldest->first != answer->m_id) return;  // not ours, or answered already
    if (oldest->second < m_takenFrames) --m_pendingTaken;
    m_pending.erase(oldest->second);
    m_pendingById.erase(oldest);
    ++m_answers;
    if (m_pending.empty()) m_unansweredForgotten.End();
}

std::vector<std::int64_t> SessionRelay::TakeUnanswered(const std::vector<ObWebSock::WsData>& unsent) {
    // Those the socket did not write are refused as unsent instead: each takes the latest
    // unanswered handed send of its id, wherever the socket's report put it (frames handed on
    // after a failed write need not come back behind the ones it failed with).
    std::unordered_map<std::int64_t, std::size_t> notWritten;
    for (const ObWebSock::WsData& frame : unsent) {
        if (!frame.IsText()) continue;
        if (const std::optional<std::int64_t> id = VelorinVdi::Ws2VirtCh::SendId(frame.GetTextUtf8())) {
            ++notWritten[*id];
        }
    }
    const std::map<std::uint64_t, std::int64_t> pending = std::exchange(m_pending, {});
    m_pendingById.clear();
    m_pendingTaken = 0;
    m_untaken.clear();
    m_unansweredForgotten.End();
    std::vector<std::int64_t> ids;
    for (auto h = pending.rbegin(); h != pending.rend(); ++h) {
        const auto count = notWritten.find(h->second);
        if (count != notWritten.end() && count->second > 0) {
            --count->second;
            continue;
        }
        ids.push_back(h->second);
    }
    std::reverse(ids.begin(), ids.end());
    return ids;
}

void SessionRelay::RefuseIds(const std::vector<std::int64_t>& ids, const std::wstring& reason) {
    for (const std::int64_t id : ids) {
        m_refusals.Add("Send is refused", "Send " + std::to_string(id) + " is refused: " + Utils::WideToUtf8(reason));
        m_refuseFn(id, reason);
    }
}

void SessionRelay::Refuse(const std::vector<ObWebSock::WsData>& frames, const std::wstring& reason) {
    m_givenUp += frames.size();
    for (const ObWebSock::WsData& frame : frames) static_cast<void>(Refuse(frame, reason));
}

// The relay reads no more of what it carries than the heads of sends and of their answers.
bool SessionRelay::Refuse(const ObWebSock::WsData& frame, const std::wstring& reason) {
    const std::optional<std::int64_t> id =
        frame.IsText() ? VelorinVdi::Ws2VirtCh::SendId(frame.GetTextUtf8()) : std::nullopt;
    if (!id) return false;
    RefuseIds({*id}, reason);
    return true;
}

}  // namespace AppVdi::WinService
