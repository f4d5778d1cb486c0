#include "VdiCommon/VirtChDriver.h"

#include <fmt/format.h>

#include "ESS/Assert.h"

namespace VdiCommon {

namespace {

const ObLogV2::Tag& Info() { return ObLogV2::StandardTags::Instance().info; }

}  // namespace

VirtChDriver::VirtChDriver(iCore::MsgThread& thread, IVirtChDriverToOwner& owner, const ObLogV2::Log& parent,
                           const CreateHandleFn& createChannel, const Clock& clock)
    : iCore::MsgObject(thread, ThreadOwned),
      m_owner(owner),
      m_log(parent, "Driver", ObLogV2::CtorMode::Unique, ObLogV2::ChildrenDetach::Forbid),
      m_createChannelCallback(createChannel),
      m_clock(clock ? clock : Clock([] { return std::chrono::steady_clock::now(); })),
      m_timer(thread),
      m_soonTimer(thread) {
    ESS_ASSERT(m_createChannelCallback);
    PostLambda([this] {
        SetState(State::NoHandle);
        m_timer.Start([this] { OnTimer(); }, c_tickMs, true);
    });
}

VirtChDriver::~VirtChDriver() {
    m_log.Add(Info(), "Try connect stats: {}", StatsText(m_tryConnectStats));
    m_log.Add(Info(), "Read channel stats: {}", StatsText(m_readChannelStats));
    m_chHandle.reset();
}

void VirtChDriver::Write(const Utils::ByteArray& packet, const WriteDone& done) {
    ESS_ASSERT(done);
    if (!m_chHandle || packet.IsNull() || packet.IsEmpty()) {
        done(SendDataRes::Failed);
        return;
    }
    if (m_heldBytes + packet.Size() > c_maxHeld) {
        // The far side reads nothing: what waits fails with it, the results still in order.
        m_log.Add(ObLogV2::StandardTags::Instance().warning, "Write: {} bytes wait already, the channel takes no more",
                  m_heldBytes);
        FailHeld();
        done(SendDataRes::Failed);
        return;
    }
    m_held.push_back({packet, done});
    m_heldBytes += packet.Size();
    HandOn();
}

void VirtChDriver::HandOn() {
    while (!m_held.empty() && m_chHandle && m_chHandle->WaitingBytes() < c_handOnBelow) {
        const HeldWrite write = std::move(m_held.front());
        m_held.pop_front();
        m_heldBytes -= write.m_packet.Size();
        write.m_done(m_chHandle->SendPacket(write.m_packet));
    }
}

void VirtChDriver::FailHeld() {
    std::deque<HeldWrite> held;
    held.swap(m_held);
    m_heldBytes = 0;
    for (const HeldWrite& write : held) write.m_done(SendDataRes::Failed);
}

std::string VirtChDriver::StatsText(const DurationStats& stats) {
    if (stats.Empty()) return "N/A";
    return fmt::format("Avg {} ms; min {} ms; max {} ms; last {} ms; sum {} ms, cnt {}",
                       stats.Sum() / static_cast<std::int64_t>(stats.Count()), stats.Min(), stats.Max(),
                       stats.Last(), stats.Sum(), stats.Count());
}

void VirtChDriver::OnTimer() {
    ESS_ASSERT(m_state != State::Unknown);
    if (m_state == State::NoHandle) {
        TryConnect();
    } else if (m_state == State::Connected && !m_drainPosted) {
        Drain(false);
    }
}

void VirtChDriver::Resume() {
    if (m_state == State::Connected && !m_drainPosted) Drain(false);
}

void VirtChDriver::GiveUpChannel() {
    if (m_state != State::Connected || !m_chHandle) return;
    m_log.Add(Info(), "Channel given up by its owner");
    ChannelLost();
}

void VirtChDriver::TryConnect() {
    const auto start = m_clock();
    m_chHandle = m_createChannelCallback(m_log);
    m_tryConnectStats.Add(ElapsedMs(start));
    if (m_chHandle) Connected(m_chHandle->GetBufferSize());
}

void VirtChDriver::Connected(std::size_t buffLen) {
    ESS_ASSERT(buffLen > 0);
    m_log.Add(Info(), "Channel connected");
    SetState(State::Connected);
    m_owner.OnChannelState(true, buffLen);
}

// A far side that writes faster than one read per tick would otherwise pile its chunks up
// in the channel until the session's answers come too late and it ends.
void VirtChDriver::Drain(bool moved) {
    const std::size_t unwritten = Unwritten();
    for (int reads = 0; reads < c_readsPerTurn; ++reads) {
        if (m_owner.HoldReading()) {  // Resume or the next tick goes on
            WriteWhileHeld(unwritten);
            return;
        }
        const ReadOutcome outcome = ReadChannel();
        if (outcome == ReadOutcome::Closed) return;
        if (outcome == ReadOutcome::Empty) {
            // The far side is writing or reading now: it likely goes on. And what waits to be
            // written goes on as soon as the far side has read: a channel that was full at
            // this look has room again long before the next tick, and a sender that waited
            // for the tick moved one channel's worth per tick, too slow for the session's
            // answers to come in time.
            const std::size_t left = Unwritten();
            if (moved || left < unwritten || left > 0) LookSoon();
            return;
        }
        moved = true;
    }
    m_drainPosted = true;
    PostLambda([this] {
        m_drainPosted = false;
        if (m_state == State::Connected) Drain(true);
    });
}

void VirtChDriver::LookSoon() {
    if (m_lookSoon) return;
    m_lookSoon = true;
    m_soonTimer.Start(
        [this] {
            m_lookSoon = false;
            if (m_state == State::Connected && !m_drainPosted) Drain(false);
        },
        c_busyMs, false);
}

std::size_t VirtChDriver::Unwritten() const { return m_heldBytes + (m_chHandle ? m_chHandle->WaitingBytes() : 0); }

VirtChDriver::ReadOutcome VirtChDriver::ReadChannel() {
    ESS_ASSERT(m_chHandle != 0);
    const auto start = m_clock();
    ReadChannelRes res = m_chHandle->ReadChannel();
    m_readChannelStats.Add(ElapsedMs(start));
    if (res.m_status != ReadChannelRes::Completed) {
        ChannelLost();
        return ReadOutcome::Closed;
    }
    HandOn();  // the read wrote what the handle held
    if (res.m_data.IsNull() || res.m_data.IsEmpty()) return ReadOutcome::Empty;
    m_owner.OnChannelData(res.m_data);
    return ReadOutcome::Data;
}

// The far side must keep getting our bytes (the session's answers among them) while we
// read nothing: otherwise both directions would stand still.
void VirtChDriver::WriteWhileHeld(std::size_t unwritten) {
    if (m_chHandle->WaitingBytes() > 0 && !m_chHandle->FlushWrites()) {
        ChannelLost();
        return;
    }
    HandOn();
    const std::size_t left = Unwritten();
    if (left > 0 && left < unwritten) LookSoon();  // the far side reads: go on at its pace
}

void VirtChDriver::ChannelLost() {
    m_chHandle.reset();
    FailHeld();
    SetState(State::NoHandle);
    m_log.Add(Info(), "Channel closed");
    m_owner.OnChannelState(false, 0);
}

void VirtChDriver::SetState(State::Value state) {
    m_log.Add(Info(), "State changed: {} -> {}", State(m_state).ToString(), State(state).ToString());
    m_state = state;
}

int VirtChDriver::ElapsedMs(std::chrono::steady_clock::time_point since) const {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(m_clock() - since).count());
}

}  // namespace VdiCommon
