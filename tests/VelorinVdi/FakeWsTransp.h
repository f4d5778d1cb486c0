#pragma once

// A WebSocket transport the test drives: Fire delivers an event to the subscribers (call it
// on the users' thread), Send records the text with the time it left, HoldReceive each hold
// asked (m_holds, on the users' thread); its backlog is at the mark once m_backlogMarkAt
// texts were sent (0: never). The texts may be read from any thread.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "ObWebSock/WebSockOptions.h"
#include "VelorinVdi/Common/IWsTransp.h"
#include "VelorinVdi/Common/WsTranspEvents.h"

namespace WsLegTesting {

using Clock = std::chrono::steady_clock;

class FakeWsTransp : public VelorinVdi::Common::IWsTransp {
public:
    struct Sent {
        std::wstring text;
        Clock::time_point at;
    };

    explicit FakeWsTransp(bool connected = false, std::size_t readMessageMax = ObWebSock::c_defaultReadMessageMax)
        : m_connected(connected), m_readMessageMax(readMessageMax) {}

    void Send(const std::wstring& text) override {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_sent.push_back({text, Clock::now()});
        m_changed.notify_all();
    }
    Utils::NotificationHandle Subscribe(const Subscriber& fn) override { return m_notify.CreateHandle(fn); }
    bool IsConnected() override { return m_connected; }
    std::size_t ReadMessageMax() const override { return m_readMessageMax; }
    void HoldReceive(bool hold) override { m_holds.push_back(hold); }
    bool PeerAnswersNameTheirTexts() const override { return m_answersNameTexts; }
    void PeerShowedNamedAnswers() override { ++m_namedAnswersShown; }
    bool SendBacklogFull() override {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_backlogMarkAt > 0 && m_sent.size() >= m_backlogMarkAt;
    }

    void Fire(const Event& ev) {
        if (const auto* state = boost::get<EvState>(&ev)) m_connected = state->connected;
        m_notify.Notify(ev);
    }

    std::vector<Sent> SentNow() const {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_sent;
    }
    std::vector<std::wstring> Texts() const {
        std::vector<std::wstring> texts;
        for (const Sent& s : SentNow()) texts.push_back(s.text);
        return texts;
    }
    // False when fewer than count texts were sent within the limit.
    bool WaitForSent(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_sent.size() >= count; });
    }

    std::vector<bool> m_holds;
    std::size_t m_backlogMarkAt = 0;  // set on the users' thread
    bool m_answersNameTexts = false;  // set on the users' thread
    int m_namedAnswersShown = 0;      // PeerShowedNamedAnswers calls, on the users' thread

private:
    bool m_connected;
    std::size_t m_readMessageMax;
    VelorinVdi::Common::WsTranspNotification m_notify;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<Sent> m_sent;
};

}  // namespace WsLegTesting
