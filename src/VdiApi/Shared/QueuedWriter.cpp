#include "VdiApi/Shared/QueuedWriter.h"

namespace VdiApi::Shared {

bool QueuedWriter::Send(const Utils::ByteArray& packet) {
    if (m_broken) return false;
    if (m_waiting.empty()) {
        const Write result = m_write(packet);
        if (result == Write::Done) return true;
        if (result == Write::Failed) return false;
    }
    if (m_waitingBytes + packet.Size() > c_maxWaitingBytes) return false;
    m_waiting.push_back(packet);
    m_waitingBytes += packet.Size();
    return true;
}

bool QueuedWriter::Flush() {
    while (!m_broken && !m_waiting.empty()) {
        const Write result = m_write(m_waiting.front());
        if (result == Write::Full) break;
        if (result == Write::Failed) {
            // Sends after it were reported Ok: the peer would miss a packet in the middle.
            m_broken = true;
            m_waiting.clear();
            m_waitingBytes = 0;
            break;
        }
        m_waitingBytes -= m_waiting.front().Size();
        m_waiting.pop_front();
    }
    return !m_broken;
}

}  // namespace VdiApi::Shared
