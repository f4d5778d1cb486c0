#pragma once

// A scripted virtual channel for the poller's tests: the test queues what the reads return
// (chunks, then perhaps a closed status); the handle, used on the poller's thread, returns
// them in order and then empty reads. Every call is recorded as one line of Ops().

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "VdiCommon/VdiServer.h"

namespace VdiTesting {

class FakeChannel {
public:
    static constexpr std::size_t c_bufferSize = 1590;

    // The callback of the transport's environment.
    std::unique_ptr<VdiCommon::IChannelHandle> Open();

    void PushChunk(const std::string& bytes) { Push({VdiCommon::ReadChannelRes::Completed, bytes}); }
    void PushClosed() { Push({VdiCommon::ReadChannelRes::Closed, {}}); }
    // Open gives null from now on (and a handle again after Openable(true)).
    void Openable(bool openable);

    std::vector<std::string> Ops() const;
    std::size_t Reads() const;
    std::size_t Opens() const;
    std::vector<std::string> Written() const;
    // Runs on the poller's thread inside each read, with the read's number (from 1).
    void OnRead(std::function<void(std::size_t)> hook) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_onRead = std::move(hook);
    }
    // What the next write returns.
    void WriteResult(VdiCommon::SendDataRes res) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_writeResult = res;
    }
    // The bytes the handle says it holds unwritten, from now on.
    void Waiting(std::size_t bytes) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_waiting = bytes;
    }

private:
    class Handle;
    struct Step {
        int m_status;
        std::string m_bytes;
    };
    void Push(const Step& step);
    VdiCommon::ReadChannelRes Read();
    VdiCommon::SendDataRes Write(const Utils::ByteArray& packet);
    void HandleClosed();

    mutable std::mutex m_mutex;
    std::deque<Step> m_steps;
    std::vector<std::string> m_ops;
    std::vector<std::string> m_written;
    std::size_t m_reads = 0;
    std::size_t m_opens = 0;
    bool m_openable = true;
    VdiCommon::SendDataRes m_writeResult = VdiCommon::SendDataRes::Ok;
    std::size_t m_waiting = 0;
    std::function<void(std::size_t)> m_onRead;
};

class FakeChannel::Handle : public VdiCommon::IChannelHandle {
public:
    explicit Handle(FakeChannel& channel) : m_channel(channel) {}
    ~Handle() override { m_channel.HandleClosed(); }
    std::size_t GetBufferSize() override { return c_bufferSize; }
    VdiCommon::ReadChannelRes ReadChannel() override { return m_channel.Read(); }
    VdiCommon::SendDataRes SendPacket(const Utils::ByteArray& packet) override { return m_channel.Write(packet); }
    std::size_t WaitingBytes() override {
        std::lock_guard<std::mutex> lock(m_channel.m_mutex);
        return m_channel.m_waiting;
    }

private:
    FakeChannel& m_channel;
};

inline std::unique_ptr<VdiCommon::IChannelHandle> FakeChannel::Open() {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_opens;
    if (!m_openable) return nullptr;
    m_ops.push_back("open");
    return std::make_unique<Handle>(*this);
}

inline void FakeChannel::Openable(bool openable) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_openable = openable;
}

inline void FakeChannel::Push(const Step& step) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_steps.push_back(step);
}

inline std::vector<std::string> FakeChannel::Ops() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ops;
}

inline std::size_t FakeChannel::Reads() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_reads;
}

inline std::size_t FakeChannel::Opens() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_opens;
}

inline std::vector<std::string> FakeChannel::Written() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_written;
}

inline VdiCommon::ReadChannelRes FakeChannel::Read() {
    std::function<void(std::size_t)> hook;
    std::size_t number = 0;
    VdiCommon::ReadChannelRes res;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        number = ++m_reads;
        hook = m_onRead;
        if (m_steps.empty()) {
            res.m_data = Utils::ByteArray(std::size_t(0));
            m_ops.push_back("empty");
        } else {
            const Step step = m_steps.front();
            m_steps.pop_front();
            res.m_status = step.m_status;
            if (step.m_status == VdiCommon::ReadChannelRes::Closed) {
                m_openable = false;  // a closed channel does not open again by itself
                m_ops.push_back("closed");
            } else {
                res.m_data = Utils::ByteArray(step.m_bytes);
                m_ops.push_back("read " + step.m_bytes);
            }
        }
    }
    if (hook) hook(number);
    return res;
}

inline VdiCommon::SendDataRes FakeChannel::Write(const Utils::ByteArray& packet) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::string bytes(reinterpret_cast<const char*>(packet.Data()), packet.Size());
    m_ops.push_back("write " + bytes);
    m_written.push_back(bytes);
    return m_writeResult;
}

inline void FakeChannel::HandleClosed() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ops.push_back("close");
}

}  // namespace VdiTesting
