#pragma once

// The packet transport over the virtual channel and the contracts between its layers:
// the adapter above drives an ILowLevelTransport and hears from it through
// ILowLevelTransportEvents; the transport polls an IChannelHandle, one opened channel.
//
// Usage (on the owner's message thread):
//     VdiCommon::VdiServerEnv env{thread, log, this, detectVdi, openChannel};
//     auto transport = VdiCommon::CreateVirtualChannelLLTransport(env);
//     if (transport) transport->Start();   // events follow on `thread`

#include <chrono>
#include <cstddef>
#include <memory>

#include <boost/function.hpp>
#include <boost/optional.hpp>

#include "Utils/ByteArray.h"
#include "Utils/IBasicInterface.h"
#include "VdiCommon/SendDataRes.h"
#include "VdiCommon/VdiInfo.h"

namespace iCore {
class MsgThread;
}

namespace ObLogV2 {
class Log;
}

namespace VdiCommon {

// What the transport reports to its owner; called on the owner's thread only.
class ILowLevelTransportEvents : public Utils::IBasicInterface {
public:
    // Opened (connected, the most bytes one read gives) or lost (false, 0); they alternate,
    // a connect first.
    virtual void OnTransportEvent(bool connected, std::size_t maxPacketSize) = 0;
    // One non-empty chunk as one read returned it; its boundaries mean nothing.
    virtual void OnDataRecv(const Utils::ByteArray& data) = 0;
};

class ILowLevelTransport : public Utils::IBasicInterface {
public:
    using SendCompletion = boost::function<void(const SendDataRes&)>;

    // Destruction stops the transport: its thread has ended and the channel is closed when
    // it returns; nothing undelivered is delivered afterwards.

    // One packet. The completion runs once: inside Send with Failed before Start, else
    // later on the owner's thread, in the order of the sends.
    virtual void Send(const Utils::ByteArray& packet, const SendCompletion& completion) = 0;
    // Once, on the owner's thread: from then on the transport keeps trying to open the channel.
    virtual void Start() = 0;
    // Stops (true) or resumes (false) reading the channel, so that the far side's writes
    // back up and it slows down; writes go on meanwhile. What was read before the hold is
    // still delivered. A transport that cannot hold its reading ignores it.
    virtual void HoldReading(bool /*hold*/) {}
    // Closes the open channel as if it had been lost (a disconnect event follows, writes
    // that wait fail) and goes on opening one, as after any loss: for a channel that carries
    // no session any more although it reports nothing wrong. Nothing without an open channel.
    virtual void DropChannel() {}
};

struct ReadChannelRes {
    enum Status : int { Completed = 0, Closed = 1 };

    int m_status = Completed;  // Completed: the data may be empty; Closed: closed or failed
    Utils::ByteArray m_data;   // owned by the result; null when the read failed
};

// One opened channel, used only on the thread that opened it. Destruction closes it.
class IChannelHandle : public Utils::IBasicInterface {
public:
    // The most bytes one ReadChannel returns; above 0.
    virtual std::size_t GetBufferSize() = 0;
    // Never blocks.
    virtual ReadChannelRes ReadChannel() = 0;
    // The whole packet in one write; the packet must not be empty.
    virtual SendDataRes SendPacket(const Utils::ByteArray& packet) = 0;
    // Bytes SendPacket took that the channel has not taken yet (they go out on later reads,
    // or on FlushWrites); a handle that writes at once has none.
    virtual std::size_t WaitingBytes() { return 0; }
    // Writes what waits as far as the channel takes it, without reading; false when the
    // channel is closed or failed.
    virtual bool FlushWrites() { return true; }
};

// The time a transport measures its channel calls with.
using ServerClock = boost::function<std::chrono::steady_clock::time_point()>;

struct VdiServerEnv {
    iCore::MsgThread& m_thread;  // every event and completion arrives here
    ObLogV2::Log& m_log;         // parent of the transport's log node
    ILowLevelTransportEvents* m_events = nullptr;
    // Asked once, when the transport is made.
    boost::function<boost::optional<VdiInfo>()> m_getVdiInfoCallback;
    // Opens the channel; null when it cannot be opened now.
    boost::function<std::unique_ptr<IChannelHandle>(ObLogV2::Log&)> m_createHandleCallback;

    // Both callbacks are set (asserted in member order).
    void AssertEmpty() const;
};

// Null without a session (as m_getVdiInfoCallback reports it) or when the transport cannot
// be built; otherwise a transport that has not been started.
std::unique_ptr<ILowLevelTransport> CreateVirtualChannelLLTransport(const VdiServerEnv& env);
// The same with the clock the transport times its channel calls by (empty: the steady clock).
std::unique_ptr<ILowLevelTransport> CreateVirtualChannelLLTransport(const VdiServerEnv& env, const ServerClock& clock);

}  // namespace VdiCommon
