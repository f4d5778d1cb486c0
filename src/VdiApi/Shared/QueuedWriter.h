#pragma once

// Non-blocking writes in order: a packet the channel cannot take now waits, with the ones
// after it, for the next Flush (the driver's tick). What waits is bounded.

#include <cstddef>
#include <deque>
#include <functional>

#include "Utils/ByteArray.h"

namespace VdiApi::Shared {

class QueuedWriter {
public:
    enum class Write { Done, Full, Failed };
    // Writes one whole packet, or reports that the channel is full now or that it failed.
    using WriteFn = std::function<Write(const Utils::ByteArray&)>;

    static constexpr std::size_t c_maxWaitingBytes = 8 * 1024 * 1024;

    explicit QueuedWriter(WriteFn write) : m_write(std::move(write)) {}

    // True when written or queued; false when it failed, would pass the bound, or a queued
    // packet failed before (the channel is broken from then on).
    bool Send(const Utils::ByteArray& packet);
    // Writes what waits until the channel is full; false once a queued packet failed.
    bool Flush();

    bool Broken() const { return m_broken; }
    std::size_t WaitingBytes() const { return m_waitingBytes; }
    std::size_t WaitingPackets() const { return m_waiting.size(); }

private:
    WriteFn m_write;
    std::deque<Utils::ByteArray> m_waiting;
    std::size_t m_waitingBytes = 0;
    bool m_broken = false;
};

}  // namespace VdiApi::Shared
