#pragma once

// Tunnel data held for a local peer that is not connected yet (the endpoint side's media
// process while it starts or is relaunched), in arrival order, bounded by a count and by
// the bytes the records hold. What does not fit is not taken: its sender is told instead.
//
//     DataWaitQueue waiting(1000, 16 << 20);
//     if (!waiting.Push(data)) Refuse(data, "no room");
//     for (auto& d : waiting.TakeAll()) Deliver(d);

#include <cstddef>
#include <deque>

#include "VelorinVdi/VirtChTunnel/TunnelRecords.h"

namespace VelorinVdi::Common {

class DataWaitQueue {
public:
    DataWaitQueue(std::size_t maxCount, std::size_t maxBytes) : m_maxCount(maxCount), m_maxBytes(maxBytes) {}

    // False, the record not taken, when it would pass either bound.
    [[nodiscard]] bool Push(const VirtChTunnel::Data& data);
    // Everything held, oldest first; the queue is empty afterwards.
    std::deque<VirtChTunnel::Data> TakeAll();

    std::size_t Count() const { return m_items.size(); }
    std::size_t Bytes() const { return m_bytes; }
    std::size_t MaxCount() const { return m_maxCount; }
    std::size_t MaxBytes() const { return m_maxBytes; }

    // What a record counts against the byte bound: its text as it travels.
    static std::size_t SizeOf(const VirtChTunnel::Data& data) { return data.m_strData.size() + data.m_binData.Size(); }

private:
    const std::size_t m_maxCount;
    const std::size_t m_maxBytes;
    std::size_t m_bytes = 0;
    std::deque<VirtChTunnel::Data> m_items;
};

}  // namespace VelorinVdi::Common
