#pragma once

// Lets a check be written as a straight sequence of steps on the calling thread while the
// objects under test run on a message thread of their own ("SyncFlow"). The objects report
// events through IEventWriter; the check takes them, one at a time and in arrival order,
// through IEventReader. The whole run happens inside the constructor; afterwards m_error
// holds the reason the check gave up (empty when it ran through).
//
// Usage:
//     SyncFlow<Event, Params, Control> flow(log, CreateObjects, CheckSteps, params);
//     if (!flow.m_error.empty()) ...

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <sstream>
#include <string>

#include <boost/function.hpp>
#include <boost/variant.hpp>

#include "ESS/Assert.h"
#include "ESS/Exceptions.h"
#include "ESS/Raise.h"
#include "ObLogV2/ObLogNodeV2.h"
#include "Utils/IBasicInterface.h"
#include "iCore/ThreadRunnerFunc.h"

namespace SessTranspLayerTests {

class ISyncFlow : public Utils::IBasicInterface {
public:
    virtual ObLogV2::Log& GetLog() = 0;
};

template <class Event>
class IEventWriter : public virtual ISyncFlow {
public:
    // From any thread.
    virtual void Write(const Event& ev) = 0;
};

template <class Event>
class IEventReader : public virtual ISyncFlow {
public:
    // Blocks until an event is there; the oldest one.
    virtual Event WaitEvent() = 0;
    // Stores the reason and unwinds the check; never returns.
    [[noreturn]] virtual void AbortFlow(const std::wstring& text) = 0;

    // The next event as the alternative T; any other alternative aborts the flow.
    template <class T>
    T WaitEventT() {
        const Event ev = WaitEvent();
        const T* p = boost::get<T>(&ev);
        if (p == nullptr) AbortFlow(L"recv unexpected event in WaitEventT()");
        return *p;
    }
};

template <class Event, class Params, class Control>
class SyncFlow : public IEventReader<Event>, public IEventWriter<Event> {
public:
    class ExAborted : public ESS::Exception {
    public:
        using ESS::Exception::Exception;
    };

    using AsyncEntry = boost::function<Control(const Params&, IEventWriter<Event>&)>;
    using FlowEntry = boost::function<void(Control&, IEventReader<Event>&)>;

    SyncFlow(ObLogV2::Log& log, const AsyncEntry& asyncEntry, const FlowEntry& flowEntry, const Params& params)
        : m_log(log) {
        ESS_ASSERT(asyncEntry && flowEntry);
        Control control;
        {
            iCore::ThreadRunnerFuncProfile profile(iCore::RunnerDestructor::Stop, "SyncFlow");
            profile.m_priority = Platform::Thread::Priority::BelowNormal;
            iCore::ThreadRunnerFunc runner(profile, [&](iCore::MsgThread&) { control = asyncEntry(params, *this); });
            try {
                flowEntry(control, *this);
            } catch (const ExAborted&) {
                // the reason is in m_error
            }
            // Leaving the scope stops the thread, which destroys what the entry created there.
        }
    }

    SyncFlow(const SyncFlow&) = delete;
    SyncFlow& operator=(const SyncFlow&) = delete;

    ObLogV2::Log& GetLog() override { return m_log; }

    void Write(const Event& ev) override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_queue.push_back(ev);
        }
        m_cond.notify_one();
    }

    Event WaitEvent() override {
        const auto start = std::chrono::steady_clock::now();
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cond.wait(lock, [this] { return !m_queue.empty(); });
        const Event ev = m_queue.front();
        m_queue.pop_front();
        lock.unlock();
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        m_log.Add(ObLogV2::StandardTags::Instance().info, "event ({} ms): {}", waited.count(), ToText(ev));
        return ev;
    }

    [[noreturn]] void AbortFlow(const std::wstring& text) override {
        m_error = text;
        ESS::Throw<ExAborted>(ESS_LOCATION, "ExAborted");
    }

    std::wstring m_error;

private:
    static std::string ToText(const Event& ev) {
        std::ostringstream out;
        out << ev;
        return out.str();
    }

    ObLogV2::Log& m_log;
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::deque<Event> m_queue;
};

}  // namespace SessTranspLayerTests
