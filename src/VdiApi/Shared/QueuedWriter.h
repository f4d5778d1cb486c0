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
    // What one write did. Full may come with the count of the packet's first bytes that a
    // byte-stream channel took before it filled up: its rest waits, first in line.
    struct Outcome {
        Outcome(Write write, std::size_t taken = 0) : m_write(write), m_taken(taken) {}
        Write m_write;
        std::size_t m_taken;
    };
    // Writes one whole packet, or reports that the channel is full now or that it failed.
    using WriteFn = std::function<Outcome(const Utils::ByteArray&)>;

    static constexpr std::size_t c_maxWaitingBytes = 8 * 1024 * 1024;

    explicit QueuedWriter(WriteFn write) : m_write(std::move(write)) {}

    // True when written or queued; false when it failed, would pass the bound, or a queued
    // packet failed before (the channel is broken from then on). A packet the channel took
    // a part of is queued whatever the bound: its rest must follow.
    bool Send(const Utils::ByteArray& packet);
    // Writes what waits until the channel is full; false once a queued packet failed.
    bool Flush();

    bool Broken() const { return m_broken; }
    std::size_t WaitingBytes() const { return m_waitingBytes; }
    std::size_t WaitingPackets() const { return m_waiting.size(); }

private:
    void Queue(const Utils::ByteArray& packet);

    WriteFn m_write;
    std::deque<Utils::ByteArray> m_waiting;
    std::size_t m_waitingBytes = 0;
    bool m_broken = false;
};

}  // namespace VdiApi::Shared
