#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Thread.h"
#include "Support/Latch.h"
#include "Utils/VirtualInvoke.h"
#include "iCore/MsgObject.h"
#include "iCore/MsgThread.h"

namespace iCoreTest {

inline constexpr auto c_normal = Platform::Thread::Priority::Normal;

// Runs fn on the thread and waits until it returned; false when it did not within the
// latch's patience.
inline bool RunOnThread(iCore::MsgThread& thread, const std::function<void()>& fn) {
    auto done = std::make_shared<Testing::Latch>();
    thread.AsyncVirtualInvoke(new Utils::VIFunctor<>([fn, done] {
        fn();
        done->Open();
    }));
    return done->Wait();
}

// Counts its deletions: the pointer parameter of messages that own it.
struct Tracker {
    explicit Tracker(std::atomic<int>* deleted) : m_deleted(deleted) {}
    ~Tracker() { m_deleted->fetch_add(1); }
    std::atomic<int>* m_deleted;
};

// A message object that records what ran on it; its log is read after the thread is idle.
class TestObj : public iCore::MsgObject {
public:
    explicit TestObj(iCore::MsgThread& thread, ThreadOwnershipMode mode = NotOwned) : MsgObject(thread, mode) {}
    ~TestObj() override {
        if (m_pDestroyed != nullptr) m_pDestroyed->store(true);
    }

    void Record(std::string text) { m_log.push_back(std::move(text)); }
    void Touch(Tracker* /*p*/) { m_executed.fetch_add(1); }
    void Nop() {}

    // A message that owns a tracker and counts its run.
    void PutTracked(std::atomic<int>* deleted) {
        using Msg = iCore::MsgParam<TestObj*, void (TestObj::*)(Tracker*), Tracker*>;
        PutMsgToThread(new Msg(this, &TestObj::Touch, new Tracker(deleted), false), false);
    }

    std::vector<std::string> m_log;
    std::atomic<int> m_executed{0};
    std::atomic<bool>* m_pDestroyed = nullptr;
};

}  // namespace iCoreTest
