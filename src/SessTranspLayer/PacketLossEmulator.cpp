/*
 * Decides, chunk by chunk, whether received data is thrown away, so that the handling of a loss
 * can be tried out. Drop reads the clock once, lets DropImpl step the state, then records the
 * time, the count and the log. The state only moves forward, from WaitStartTime to Completed.
 */
#include "SessTranspLayer/PacketLossEmulator.h"

#include "ESS/Assert.h"
#include "ObLogV2/ObLogNodeV2.h"

namespace SessTranspLayer {

PacketLossEmulator::PacketLossEmulator(int dropAfterSec, bool dropWholePack, const ObLogV2::Log* parent, Clock clock)
    : m_dropAfterSec(dropAfterSec),
      m_dropWholePack(dropWholePack),
      m_clock(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })),
      m_start(m_clock()) {
    if (parent != nullptr) {
        m_log = std::make_unique<ObLogV2::Log>(*parent, "Dropper", ObLogV2::CtorMode::Unique,
                                               ObLogV2::ChildrenDetach::Forbid);
        if (Enabled()) m_log->Add(ObLogV2::StandardTags::Instance().info, "enabled");
    }
}

PacketLossEmulator::~PacketLossEmulator() = default;

bool PacketLossEmulator::Drop(std::size_t size) {
    const State::Value old = m_state;
    const auto now = m_clock();
    // DropImpl must run before m_lastPacket is overwritten, or the measured pause would be 0 and
    // no silence would be found.
    const bool drop = DropImpl(now);
    m_lastPacket = now;
    if (drop) ++m_dropped;
    if (m_log) {
        const auto& info = ObLogV2::StandardTags::Instance().info;
        if (old != m_state) m_log->Add(info, "{} -> {}", State(old).ToString(), State(m_state).ToString());
        if (drop) m_log->Add(info, "drop {} bytes", size);
    }
    return drop;
}

bool PacketLossEmulator::DropImpl(std::chrono::steady_clock::time_point now) {
    const bool silence = m_lastPacket && now - *m_lastPacket >= c_silence;
    switch (m_state) {
    case State::WaitStartTime:
        // The chunk that ends the wait passes even if it follows a long pause; silence counts from
        // the next one on.
        if (std::chrono::duration_cast<std::chrono::seconds>(now - m_start).count() >= m_dropAfterSec) {
            m_state = State::WaitSilence;
        }
        return false;
    case State::WaitSilence:
        if (!silence) return false;
        if (!m_dropWholePack) {
            m_state = State::Completed;
            return true;
        }
        m_state = State::Dropping;
        return false;
    case State::Dropping:
        ESS_ASSERT(m_dropWholePack);
        // Without the m_dropped test, a second pause right after the passed chunk would end the
        // phase with nothing dropped.
        if (m_dropped >= 1 && silence) {
            m_state = State::Completed;
            return false;
        }
        return true;
    case State::Completed:
        return false;
    }
    return false;
}

}  // namespace SessTranspLayer
