#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "Platform/ThreadId.h"

namespace Platform {

// Base of every thread the program starts. The derived class supplies run(); the base
// names the thread after its creator, sets its priority, registers its name while the
// body runs, stops the process when an exception escapes the body, and joins on destruction.
class Thread {
public:
    enum class Priority : std::int32_t {
        Idle = 0,
        Lowest = 1,
        BelowNormal = 2,
        Normal = 3,
        AboveNormal = 4,
        Highest = 5,
        TimeCritical = 6,
        Default = 7,
    };

    explicit Thread(const std::string& name);
    // Joins a thread that is still running. A derived class whose run() uses its own
    // members calls Join() in its destructor, before those members are gone.
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    void start(Priority priority);
    // Waits until the body has returned; does nothing when not started or already joined.
    // Called on the thread itself (its own destructor, say), a fatal assertion.
    void Join();
    ThreadId getID() const;
    const std::string& Name() const { return m_name; }
    // 0 created, 1 body running, 2 body finished.
    std::int32_t State() const { return m_state.load(); }

    static ThreadId GetCurrentThreadID() { return Platform::GetCurrentThreadID(); }
    // name + "/" + the calling thread's registered name.
    static std::string MakeName(const std::string& name);

    // The Windows thread priority the value stands for (-15 ... 15).
    static int PriorityLevel(Priority priority);
    static constexpr int c_niceHighest = -20;
    static constexpr int c_niceLowest = 19;

    // The nice offset that level maps to on Linux (19 ... -20).
    static int NiceForLevel(int level);
    // The nice value of a thread of that priority in a process of processNice: the offset
    // counts from the process's own nice (a process started with "nice -n 10" runs its
    // normal threads at 10), clamped to the valid range.
    static int NiceFor(Priority priority, int processNice);
    // Best-effort: applies the priority to the calling thread, relative to the process's
    // nice. A refusal leaves the thread as it is; the first one goes to the early debug log.
    static void ApplyToCurrentThread(Priority priority);
    // How many processors the calling thread may run on (its affinity; the machine's when the
    // affinity cannot be read); at least 1.
    static int ProcessorsOfCurrentThread();

protected:
    virtual void run() = 0;

private:
    void Body();
    bool JoinedFromItsOwnThread() const;

    std::string m_name;
    Priority m_priority = Priority::Default;
    std::atomic<ThreadId> m_id{0};
    std::atomic<std::int32_t> m_state{0};
    std::unique_ptr<std::thread> m_thread;
};

}  // namespace Platform
