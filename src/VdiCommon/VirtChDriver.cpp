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
      m_timer(thread) {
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

SendDataRes VirtChDriver::Write(const Utils::ByteArray& packet) {
    if (!m_chHandle || packet.IsNull() || packet.IsEmpty()) return SendDataRes::Failed;
    return m_chHandle->SendPacket(packet);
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
        Drain();
    }
}

void VirtChDriver::Resume() {
    if (m_state == State::Connected && !m_drainPosted) Drain();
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
void VirtChDriver::Drain() {
    for (int reads = 0; reads < c_readsPerTurn; ++reads) {
        if (m_owner.HoldReading()) return;  // Resume or the next tick goes on
        if (ReadChannel() != ReadOutcome::Data) return;
    }
    m_drainPosted = true;
    PostLambda([this] {
        m_drainPosted = false;
        if (m_state == State::Connected) Drain();
    });
}

VirtChDriver::ReadOutcome VirtChDriver::ReadChannel() {
    ESS_ASSERT(m_chHandle != 0);
    const auto start = m_clock();
    ReadChannelRes res = m_chHandle->ReadChannel();
    m_readChannelStats.Add(ElapsedMs(start));
    if (res.m_status != ReadChannelRes::Completed) {
        m_chHandle.reset();
        SetState(State::NoHandle);
        m_log.Add(Info(), "Channel closed");
        m_owner.OnChannelState(false, 0);
        return ReadOutcome::Closed;
    }
    if (res.m_data.IsNull() || res.m_data.IsEmpty()) return ReadOutcome::Empty;
    m_owner.OnChannelData(res.m_data);
    return ReadOutcome::Data;
}

void VirtChDriver::SetState(State::Value state) {
    m_log.Add(Info(), "State changed: {} -> {}", State(m_state).ToString(), State(state).ToString());
    m_state = state;
}

int VirtChDriver::ElapsedMs(std::chrono::steady_clock::time_point since) const {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(m_clock() - since).count());
}

}  // namespace VdiCommon
