#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include "ObMeta/ObMetaEnum.h"

namespace ObLogV2 {
class Log;
}

namespace SessTranspLayer {

// A debugging aid on the receive path: once dropAfterSec seconds have passed, it drops the
// first chunk after a pause of at least 400 ms (or, with dropWholePack, every chunk of the
// burst that follows that one, until the peer pauses again), then never again.
//
// Usage (per received chunk, before the connection sees it):
//     if (emulator.Enabled() && emulator.Drop(chunk.Size())) return;
class PacketLossEmulator {
public:
    OBMETA_SMART_ENUM(State, WaitStartTime, WaitSilence, Dropping, Completed);

    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::chrono::milliseconds c_silence{400};

    // dropAfterSec 0: off. parent: the log its node "Dropper" goes under (may be null).
    PacketLossEmulator(int dropAfterSec, bool dropWholePack, const ObLogV2::Log* parent, Clock clock = {});
    ~PacketLossEmulator();

    bool Enabled() const { return m_dropAfterSec > 0; }
    // One received chunk of size bytes: whether to drop it.
    [[nodiscard]] bool Drop(std::size_t size);

    State::Value GetState() const { return m_state; }
    int DroppedCount() const { return m_dropped; }

private:
    bool DropImpl(std::chrono::steady_clock::time_point now);

    const int m_dropAfterSec;
    const bool m_dropWholePack;
    const Clock m_clock;
    std::unique_ptr<ObLogV2::Log> m_log;
    State::Value m_state = State::WaitStartTime;
    const std::chrono::steady_clock::time_point m_start;
    std::optional<std::chrono::steady_clock::time_point> m_lastPacket;
    int m_dropped = 0;
};

}  // namespace SessTranspLayer
