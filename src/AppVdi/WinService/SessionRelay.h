#pragma once

// The relay of one session between the desktop application's socket (Js) and its user
// process's socket (User), without sockets or threads of its own, so that its rules hold
// for any socket:
// - text frames cross unchanged and in order; binary frames are dropped;
// - Js frames that come before the user process has attached wait, at most
//   c_earlyLimits, and are flushed in order when it attaches;
// - each side gets at most c_maxInFlight frames (and c_inFlightBytes) into the WebSocket
//   layer, whose own queue refuses more; a burst beyond that waits here, at most
//   c_sendLimits per side, and follows as the layer reports its writes (OnWritten).
// A frame over a bound is dropped; the first drop of a run of them tells the desktop
// application with one "error" (through the error function), the others are only counted.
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

#include "ObLogV2/ObLogNodeV2.h"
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
    };

    Side& SideOf(SockId id);
    void Send(Side& side, Frame frame);
    void Pump(Side& side);
    void Drop(bool& reported, const std::wstring& info);

    const ObLogV2::Log& m_log;
    ErrorFn m_errorFn;
    Side m_js;
    Side m_user;
    std::deque<Frame> m_early;  // Js frames before the user process attached
    std::size_t m_earlyBytes = 0;
    bool m_earlyDropping = false;
    std::size_t m_dropped = 0;
};

}  // namespace AppVdi::WinService
