#pragma once

// The relay of one session between the desktop application's socket (Js) and its user
// process's socket (User), without sockets or threads of its own, so that its rules hold
// for any socket:
// - text frames cross unchanged and in order; binary frames are dropped;
// - Js frames that come before the user process has attached wait, at most
//   c_earlyLimits, and are flushed in order when it attaches;
// - each side gets at most c_maxInFlight frames (and c_inFlightBytes; a larger frame goes
//   alone) into the WebSocket layer; a burst beyond that waits here and follows as the
//   layer reports its writes (OnWritten);
// - while frames back up for a side (c_waitHighWater, until c_waitLowWater) or wait for
//   the user process, the socket that feeds them is held (IRelaySocket::HoldReading): its
//   peer fills its own socket and slows down, nothing is lost.
// A frame over a hard bound (c_earlyLimits, c_sendLimits: only a peer that sends past a held
// socket meets them) is dropped; the first drop of a run of them tells the desktop
// application with one "error" (through the error function), the others are only counted,
// and the log has one line for the run's first and one with the count of the rest.
// Used on one thread.
//
// Usage (in a session that owns both sockets):
//     SessionRelay relay(log, jsSock, [this](const std::wstring& info) { SendJsError(info); });
//     relay.OnFrame(SockId::Js, data);   // before the user process attached: held
//     relay.AttachUser(userSock);        // held frames go out
//     relay.OnWritten(SockId::User);     // the layer wrote one frame of the user side

#include <cstddef>
#include <deque>
#include <functional>
#include <string>

#include "ObLogV2/FailureRun.h"
#include "ObLogV2/ObLogNodeV2.h"
#include "ObLogV2/ObLogTagV2.h"
#include "ObMeta/ObMetaEnum.h"
#include "ObWebSock/WsData.h"

namespace AppVdi::WinService {

OBMETA_SMART_ENUM(SockId, Unknown, Js, User);

// What the relay needs of a socket: one text frame handed to the WebSocket layer.
class IRelaySocket {
public:
    virtual ~IRelaySocket() = default;
    virtual void SendText(const std::wstring& text) = 0;
    // A relayed frame, as it came (a text); by default its text goes to SendText. A socket
    // that can send the frame itself skips the conversion to a wide text and back.
    virtual void SendFrame(const ObWebSock::WsData& frame);
    // Stops (true) or resumes (false) reading from the socket's peer; a socket that cannot
    // ignores it.
    virtual void HoldReading(bool /*hold*/) {}
};

class SessionRelay {
public:
    struct Limits {
        std::size_t m_frames;
        std::size_t m_bytes;  // counted as four bytes a character, the most UTF-8 needs
    };
    static constexpr Limits c_earlyLimits{256, 1024 * 1024};
    static constexpr std::size_t c_maxInFlight = 64;
    static constexpr std::size_t c_inFlightBytes = 32 * 1024 * 1024;
    static constexpr Limits c_sendLimits{4096, 64 * 1024 * 1024};
    // A text frame of more UTF-8 bytes could never be relayed (a character costs at least the
    // bytes it takes), nor one of more than c_earlyLimits.m_bytes be held: the session's
    // sockets refuse such frames at their header, before the payload is buffered.
    static constexpr std::size_t c_maxFrameBytes = c_sendLimits.m_bytes;
    // Frames waiting here for one side at which its feeder is held, and at which it is let go.
    static constexpr Limits c_waitHighWater{64, c_sendLimits.m_bytes / 4};
    static constexpr Limits c_waitLowWater{16, c_sendLimits.m_bytes / 16};
    // Early frames at which the desktop application's socket is held until the user process is there.
    static constexpr Limits c_earlyHighWater{64, c_earlyLimits.m_bytes / 2};

    // The "info" of the "error" messages about dropped frames.
    static constexpr const wchar_t* c_earlyDropText = L"Frames are dropped: too many wait for the user process";
    static constexpr const wchar_t* c_sendDropText = L"Frames are dropped: too many wait to be sent to {}";

    using ErrorFn = std::function<void(const std::wstring& info)>;

    // log: the session's node, which outlives the relay.
    SessionRelay(const ObLogV2::Log& log, IRelaySocket& js, ErrorFn errorFn);
    SessionRelay(const SessionRelay&) = delete;
    SessionRelay& operator=(const SessionRelay&) = delete;

    // Once; the frames held for it follow at once, in order.
    void AttachUser(IRelaySocket& user);
    bool HasUser() const { return m_user.m_socket != nullptr; }

    // A frame received on a socket of the session (Unknown: on none of them).
    void OnFrame(SockId from, const ObWebSock::WsData& data);
    // Sends a text of the session itself to the desktop application, in order with the
    // relayed ones.
    void SendToJs(const std::wstring& text);
    // The WebSocket layer has written one frame of that side.
    void OnWritten(SockId side);

    std::size_t EarlyFrames() const { return m_early.size(); }
    std::size_t Waiting(SockId side) const;
    std::size_t Dropped() const { return m_dropped; }
    // Whether the relay holds reading on that side's socket.
    bool Holds(SockId side) const;

private:
    // A text frame with its cost (Limits), counted once.
    struct Frame {
        ObWebSock::WsData m_data;
        std::size_t m_cost;
    };
    struct Side {
        SockId m_id;
        IRelaySocket* m_socket = nullptr;
        std::deque<Frame> m_waiting;  // beyond the layer's bound
        std::size_t m_waitingBytes = 0;
        std::deque<std::size_t> m_inFlight;  // byte counts of the frames the layer holds
        std::size_t m_inFlightBytes = 0;
        bool m_dropping = false;  // the current run of drops has been reported
        bool m_backedUp = false;  // from the high-water mark down to the low-water mark
        bool m_held = false;      // this side's socket, as last told
    };

    Side& SideOf(SockId id);
    void Send(Side& side, Frame frame);
    void Pump(Side& side);
    void Drop(bool& reported, const std::wstring& info);
    void EndDrops(bool& reported);
    void UpdateHolds();
    static void Hold(Side& side, bool hold);

    const ObLogV2::Log& m_log;
    ErrorFn m_errorFn;
    Side m_js;
    Side m_user;
    std::deque<Frame> m_early;  // Js frames before the user process attached
    std::size_t m_earlyBytes = 0;
    bool m_earlyDropping = false;
    std::size_t m_dropped = 0;
    // Peers decide how often these happen: one line per run.
    ObLogV2::FailureRun m_drops{m_log, ObLogV2::TagWarning()};
    ObLogV2::FailureRun m_binaryFrames{m_log, ObLogV2::TagWarning()};
};

}  // namespace AppVdi::WinService
