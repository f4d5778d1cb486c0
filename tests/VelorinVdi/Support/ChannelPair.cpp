/*
 * An in-memory packet channel with two ends, for tests. Handles of both ends share one State
 * behind a mutex: a packet sent at one end is queued in the other end's inbox, and a read takes
 * from the reader's own. Closing and reopening change that State, so handles already given out
 * notice it at their next call.
 */
#include "VelorinVdi/Support/ChannelPair.h"

#include <deque>
#include <mutex>

#include "ESS/Assert.h"

namespace VdiTesting {

// Held by shared_ptr, so a handle may outlive the ChannelPair that opened it.
struct ChannelPair::State {
    explicit State(std::size_t bufferSize) : m_bufferSize(bufferSize) {}

    const std::size_t m_bufferSize;
    std::mutex m_mutex;
    bool m_closed = false;
    unsigned m_generation = 0;  // handles of an earlier opening read "closed"
    // Indexed by the reading end: what end 0 sends goes to m_inbox[1].
    std::deque<Utils::ByteArray> m_inbox[2];
    bool m_handleOpen[2] = {false, false};
};

namespace {

class Handle : public VdiCommon::IChannelHandle {
public:
    Handle(std::shared_ptr<ChannelPair::State> state, int end, unsigned generation)
        : m_state(std::move(state)), m_end(end), m_generation(generation) {}

    ~Handle() override {
        std::lock_guard<std::mutex> lock(m_state->m_mutex);
        // A handle from before a Reopen must leave the flag alone, as a newer handle may hold the
        // end by now.
        if (m_generation == m_state->m_generation) m_state->m_handleOpen[m_end] = false;
    }

    std::size_t GetBufferSize() override { return m_state->m_bufferSize; }

    VdiCommon::ReadChannelRes ReadChannel() override {
        std::lock_guard<std::mutex> lock(m_state->m_mutex);
        VdiCommon::ReadChannelRes res;
        // Checked before the inbox, so packets still queued at a Close can no longer be read.
        if (!Live()) {
            res.m_status = VdiCommon::ReadChannelRes::Closed;
            return res;
        }
        std::deque<Utils::ByteArray>& inbox = m_state->m_inbox[m_end];
        if (inbox.empty()) {
            // Nothing waiting reads as an empty array, without blocking. It cannot be mistaken for
            // a packet, since SendPacket asserts that packets are not empty.
            res.m_data = Utils::ByteArray(std::size_t(0));
        } else {
            res.m_data = inbox.front();
            inbox.pop_front();
        }
        return res;
    }

    VdiCommon::SendDataRes SendPacket(const Utils::ByteArray& packet) override {
        ESS_ASSERT(!packet.IsEmpty());
        std::lock_guard<std::mutex> lock(m_state->m_mutex);
        if (!Live() || packet.Size() > m_state->m_bufferSize) return VdiCommon::SendDataRes::Failed;
        // A copy: the reader owns what it reads, whatever the writer does with its buffer.
        m_state->m_inbox[1 - m_end].push_back(Utils::ByteArray(packet.Data(), packet.Size(), packet.Size()));
        return VdiCommon::SendDataRes::Ok;
    }

private:
    // Call with the mutex held.
    bool Live() const { return !m_state->m_closed && m_generation == m_state->m_generation; }

    const std::shared_ptr<ChannelPair::State> m_state;
    const int m_end;
    const unsigned m_generation;
};

}  // namespace

ChannelPair::ChannelPair(std::size_t bufferSize) : m_state(std::make_shared<State>(bufferSize)) {}

ChannelPair::~ChannelPair() = default;

std::unique_ptr<VdiCommon::IChannelHandle> ChannelPair::Open(int end) {
    ESS_ASSERT(end == 0 || end == 1);
    std::lock_guard<std::mutex> lock(m_state->m_mutex);
    // Null while closed or while this end's current handle exists; each end has one at a time.
    if (m_state->m_closed || m_state->m_handleOpen[end]) return nullptr;
    m_state->m_handleOpen[end] = true;
    return std::make_unique<Handle>(m_state, end, m_state->m_generation);
}

void ChannelPair::Close() {
    std::lock_guard<std::mutex> lock(m_state->m_mutex);
    m_state->m_closed = true;
}

void ChannelPair::Reopen() {
    std::lock_guard<std::mutex> lock(m_state->m_mutex);
    m_state->m_closed = false;
    ++m_state->m_generation;
    for (int end = 0; end < 2; ++end) {
        m_state->m_inbox[end].clear();
        // Handles of the old generation no longer clear their flags, so it is done here.
        m_state->m_handleOpen[end] = false;
    }
}

}  // namespace VdiTesting
