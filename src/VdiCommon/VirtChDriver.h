#pragma once

// The poller under the virtual-channel transport. The channel API gives no notice of
// incoming data, so the driver lives on the transport's own message thread and polls on a
// 50 ms tick; every call of the channel handle is made there. One pass:
//   tick:  no channel -> try to open one; a channel -> drain it (unless a drain is under way)
//   drain: read until a read is empty or reports the channel closed, one OnChannelData per
//          non-empty read, in order; after every c_readsPerTurn reads the rest of the drain
//          is posted behind the messages already queued (so waiting writes go out between);
//          while more than c_maxUnconsumed bytes handed over wait unconsumed by the owner,
//          reading stops (the bytes stay in the channel) until the owner has taken enough
//          and calls Resume, or the next tick finds it has (the owner may hold reading
//          for a while, too); while reading is held, waiting writes still go on; a drain
//          that moved bytes (read some, or wrote some the handle held) looks again after
//          c_busyMs, not a whole tick later, so a transfer is not paced by the tick
//   write: a packet goes to the handle at once, unless writes wait here before it or the
//          handle holds c_handOnBelow bytes the channel has not taken; then it waits here,
//          in order, and goes on after a read (where the handle writes what it holds): a
//          burst waits for the far side to read instead of overflowing the handle's bound
//   closed: drop the handle, fail the writes that wait, report the loss; the next tick
//           tries to open again
// The driver is thread-owned: its thread destroys it, closing the channel, when it stops.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

#include <boost/function.hpp>

#include "ObLogV2/ObLogNodeV2.h"
#include "ObMeta/ObMetaEnum.h"
#include "SessTranspLayer/StlConfig.h"
#include "Utils/ByteArray.h"
#include "Utils/IBasicInterface.h"
#include "Utils/StatisticElement.h"
#include "VdiCommon/SendDataRes.h"
#include "VdiCommon/VdiServer.h"
#include "iCore/MsgObject.h"
#include "iCore/MsgTimerEx.h"

namespace VdiCommon {

// What the driver tells its transport, on the driver's thread.
class IVirtChDriverToOwner : public Utils::IBasicInterface {
public:
    virtual void OnChannelState(bool connected, std::size_t maxPacketSize) = 0;
    virtual void OnChannelData(const Utils::ByteArray& data) = 0;
    // Asked before each read: true while more than c_maxUnconsumed bytes handed over wait
    // unconsumed; the owner then calls Resume once it has taken enough.
    virtual bool HoldReading() = 0;
};

class VirtChDriver : public iCore::MsgObject {
public:
    OBMETA_SMART_ENUM(State, Unknown = 0, NoHandle = 1, Connected = 2, Break = 3);

    using Clock = ServerClock;
    using CreateHandleFn = boost::function<std::unique_ptr<IChannelHandle>(ObLogV2::Log&)>;
    using DurationStats = Utils::StatisticElement<int, std::int64_t, unsigned int>;

    static constexpr int c_tickMs = 50;
    static constexpr int c_readsPerTurn = 64;
    static constexpr int c_busyMs = 2;
    static constexpr std::size_t c_maxUnconsumed = std::size_t(4) << 20;
    static constexpr std::size_t c_handOnBelow = std::size_t(1) << 20;
    // The most bytes of writes waiting here: two of the session layer's largest packets. A
    // far side that reads nothing while more is written makes the writes past it fail; the
    // adapter above holds its user at a backlog far below this (MbcAdapter.h).
    static constexpr std::size_t c_maxHeld = std::size_t(2) * SessTranspLayer::c_defaultMaxPayloadSize;

    using WriteDone = boost::function<void(const SendDataRes&)>;

    // Made on its own thread; starts polling with its first message. clock: the time the
    // statistics measure (empty: the steady clock).
    VirtChDriver(iCore::MsgThread& thread, IVirtChDriverToOwner& owner, const ObLogV2::Log& parent,
                 const CreateHandleFn& createChannel, const Clock& clock);
    ~VirtChDriver() override;

    // Reading goes on after a hold (the owner has taken enough); from a message of the
    // driver's thread.
    void Resume();

    // Closes the open channel as a lost one (ChannelLost) and opens again from the next
    // tick on; from a message of the driver's thread. Nothing without an open channel.
    void GiveUpChannel();

    // One write, behind the ones that wait; the results come in the order of the writes, on
    // this thread: the handle's once it took the packet; at once Failed without an open
    // channel or for a null or empty packet; Failed for it and every waiting write when it
    // would pass c_maxHeld, and for every waiting write when the channel closes. None after
    // the destruction.
    void Write(const Utils::ByteArray& packet, const WriteDone& done);

    // "N/A", or the average, minimum, maximum, last value, sum and count in ms.
    static std::string StatsText(const DurationStats& stats);

private:
    enum class ReadOutcome { Empty, Data, Closed };

    void OnTimer();
    void TryConnect();
    void Connected(std::size_t buffLen);
    void Drain(bool moved);
    void LookSoon();
    std::size_t Unwritten() const;
    ReadOutcome ReadChannel();
    void WriteWhileHeld(std::size_t unwritten);
    void ChannelLost();
    void HandOn();
    void FailHeld();
    void SetState(State::Value state);
    int ElapsedMs(std::chrono::steady_clock::time_point since) const;

    IVirtChDriverToOwner& m_owner;
    ObLogV2::Log m_log;
    const CreateHandleFn m_createChannelCallback;
    const Clock m_clock;
    iCore::MsgTimerEx m_timer;
    iCore::MsgTimerEx m_soonTimer;
    bool m_lookSoon = false;  // m_soonTimer is armed
    State::Value m_state = State::Unknown;
    std::unique_ptr<IChannelHandle> m_chHandle;
    DurationStats m_tryConnectStats;
    DurationStats m_readChannelStats;
    bool m_drainPosted = false;  // the rest of a drain waits in the queue
    struct HeldWrite {
        Utils::ByteArray m_packet;
        WriteDone m_done;
    };
    std::deque<HeldWrite> m_held;  // in the order written
    std::size_t m_heldBytes = 0;
};

}  // namespace VdiCommon
