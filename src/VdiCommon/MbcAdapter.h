#pragma once

// The media-bridge-control transport of the channel server: the byte stream of the
// channel leg travels as session-layer packets (one session connection, server or client
// role) over a low-level packet transport that the adapter makes and starts itself. The
// session connection is made when the low-level transport comes up, sized to its packet
// size, and made again when that size changes. Everything runs on the adapter's thread.
//
// Usage (on `thread`):
//     VdiCommon::MbcAdapterEnv env{thread, log, true, leg, makeTransport, 1560, false};
//     std::unique_ptr<MediaBridgeControl::IMbcTransp> transp = VdiCommon::CreateMbcAdapter(env);
//
// Chunks handed to the low-level transport and not yet taken by it count as the send
// backlog: at c_adapterSendHighWater bytes the user hears OnSendBacklog(true), at
// c_adapterSendLowWater OnSendBacklog(false), so a feeder that pauses meanwhile keeps the
// channel's queues bounded instead of overflowing them.
//
// HoldReceive(true) stops reading the channel until HoldReceive(false), so the far side's
// writes back up and its own feeder is held in turn. The session lives on meanwhile: its
// half-read packet and the answers it cannot read are not timed, and the client's pings,
// which wait unread at a held server, are answered ahead (SessTranspLayer::StlConnection).
// The user bounds the hold (the hub: its WebSocket peer drains, or is cut after the stall
// limit).
//
// Two raw keys of the configuration file help debugging: MbcAdapterMaxPacketSize lowers
// the packet size, MbcAdapterLoss ("dropAfterSec=N;dropWholePack=0|1") drops received
// chunks once. A value the adapter cannot use is ignored with a Warning.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include <boost/function.hpp>
#include <boost/optional.hpp>

#include "MediaBridgeControl/MbcTransport.h"
#include "VdiCommon/VdiServer.h"

namespace iCore {
class MsgThread;
}

namespace ObLogV2 {
class Log;
}

namespace VdiCommon {

// The time an answer of the session may take (its response time-out).
inline constexpr int c_adapterRespTimeoutMs = 8000;
inline constexpr std::size_t c_adapterSendHighWater = std::size_t(1) << 20;
inline constexpr std::size_t c_adapterSendLowWater = c_adapterSendHighWater / 4;

inline constexpr int c_adapterGiveUpRecheckMs = 1000;

struct MbcAdapterEnv {
    iCore::MsgThread& m_thread;  // the adapter's thread; the factory is called on it
    ObLogV2::Log& m_log;         // parent of the adapter's node "MbcAdapter"
    bool m_isServer = true;      // the session connection's role
    MediaBridgeControl::IMbcTranspEvents& m_events;
    // Makes the low-level transport (with the adapter's thread, m_log and the adapter as
    // its events); must not be empty; may return null (the adapter then ends in FatalError).
    boost::function<std::unique_ptr<ILowLevelTransport>(iCore::MsgThread&, ObLogV2::Log&, ILowLevelTransportEvents&)>
        m_createFn;
    // Upper bound of the packet size the low-level transport reports.
    boost::optional<std::size_t> m_packetSizeLimit;
    // Restart every closed session (else only after Disconnect with restart).
    bool m_autoReconnect = false;
    // The channel keeps no message boundaries (a remoting stack's byte stream, cut anywhere
    // on its way): the rest of a half-read packet may come as late as an answer may (the
    // session's response time-out) before the session ends, not only within the 1.2 s
    // fragment time-out that holds where boundaries are kept.
    bool m_byteStream = false;
    // A channel that carries no session is given up (ILowLevelTransport::DropChannel; the
    // transport opens again), after this many ms from its open without a session, or from
    // the loss of a session without a new one; 0: never. A remoting stack's channel may stay
    // open, writes accepted, after its client went (a client that comes back gets a channel
    // only from a new open), and an open the stack gave up on may still leave a channel
    // that leads nowhere.
    int m_giveUpAfterOpenMs = 0;
    int m_giveUpAfterLossMs = 0;
    // Asked when such a bound has passed: whether giving the channel up can help now (empty:
    // always); while it says no, asked again every m_giveUpRecheckMs.
    boost::function<bool()> m_giveUpHelps{};
    int m_giveUpRecheckMs = c_adapterGiveUpRecheckMs;
    // Why no channel may come for now, when the channel's opener knows (empty text: nothing
    // to say): the adapter's WhyNoLink while no session is up, so that a sender refused for
    // want of a link hears it. Asked on the adapter's thread.
    boost::function<std::wstring()> m_channelNote{};
};

// The adapter's sense of time; tests give their own.
struct MbcAdapterTiming {
    // The loss emulator's clock; empty: the steady clock.
    boost::function<std::chrono::steady_clock::time_point()> m_clock;
    // Runs fn once on the adapter's thread after delayMs; empty: the thread's own timers.
    // The adapter asks it only while it lives and expects no call after its destruction.
    boost::function<void(int delayMs, const boost::function<void()>& fn)> m_runDelayed;
};

// On env.m_thread only (fatal otherwise).
std::unique_ptr<MediaBridgeControl::IMbcTransp> CreateMbcAdapter(const MbcAdapterEnv& env);
std::unique_ptr<MediaBridgeControl::IMbcTransp> CreateMbcAdapter(const MbcAdapterEnv& env,
                                                                 const MbcAdapterTiming& timing);

}  // namespace VdiCommon
