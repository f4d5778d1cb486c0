#include "ObLogV2/Output/LogWriteBehind.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ESS/Assert.h"
#include "Platform/ExitObservers.h"
#include "Platform/Thread.h"
#include "Utils/NotificationHandle.h"

namespace ObLogV2 {

namespace {

// The longest wait for a lock at the fatal stop: the thread holding it may never go on.
constexpr std::int32_t c_fatalLockWaitMs = 2000;
// A buffer that once held a burst is not kept at that size.
constexpr std::size_t c_keptCapacity = 1024 * 1024;

// Every write-behind of the process, for the end of the process. Never destroyed: the
// end comes after the static objects' destructors.
struct Registry {
    Platform::Mutex mutex;
    std::vector<LogWriteBehind*> list;
    Utils::NotificationHandle fatalStop;
    bool hooked = false;
};

Registry& TheRegistry() {
    static Registry* registry = new Registry;
    return *registry;
}

void Register(LogWriteBehind* item) {
    Registry& r = TheRegistry();
    const std::lock_guard lock(r.mutex);
    r.list.push_back(item);
    if (r.hooked) return;
    r.hooked = true;
    // Stage 0 comes before the crash reporter's stage 1, whose records are then written through.
    r.fatalStop = Platform::AddExitObserver([](const Platform::ExitInformation& info) {
        if (info.m_stage == 0) LogWriteBehind::FinishAll(true);
    });
    std::atexit([] { LogWriteBehind::FinishAll(false); });
}

void Unregister(LogWriteBehind* item) {
    Registry& r = TheRegistry();
    const std::lock_guard lock(r.mutex);
    std::erase(r.list, item);
}

}  // namespace

class LogWriteBehind::Writer final : public Platform::Thread {
public:
    explicit Writer(LogWriteBehind& owner) : Platform::Thread("LogWriter"), m_owner(owner) {}
    ~Writer() override { Join(); }

private:
    void run() override { m_owner.Run(); }

    LogWriteBehind& m_owner;
};

LogWriteBehind::LogWriteBehind(WriteFn write, std::chrono::milliseconds interval)
    : m_write(std::move(write)), m_interval(interval) {
    ESS_ASSERT(m_write);
    m_thread = std::make_unique<Writer>(*this);
    // Inherits the priority of the thread that makes it, as the threads that log have.
    m_thread->start(Platform::Thread::Priority::Default);
    Register(this);
}

LogWriteBehind::~LogWriteBehind() {
    Unregister(this);
    WriteThrough();
}

bool LogWriteBehind::Append(std::string_view bytes) {
    if (m_failed.load(std::memory_order_relaxed)) return false;
    bool queued = false;
    bool wake = false;
    bool tooMuch = false;
    {
        const std::lock_guard lock(m_pendingMutex);
        if (!m_writeThrough) {
            queued = true;
            // The writer sleeps until something waits: one wake-up per batch.
            wake = m_pending.empty();
            m_pending.append(bytes);
            if (m_pending.size() >= c_wakeBytes && !m_wakeEarly) {
                m_wakeEarly = true;
                wake = true;
            }
            tooMuch = m_pending.size() >= c_maxPendingBytes;
        }
    }
    if (!queued) return WriteNow(bytes);
    if (wake) m_wake.notify_one();
    if (tooMuch) return Flush();
    return true;
}

bool LogWriteBehind::Flush() {
    const std::lock_guard lock(m_writeMutex);
    return WriteOutLocked();
}

bool LogWriteBehind::WriteNow(std::string_view bytes) {
    const std::lock_guard lock(m_writeMutex);
    // What was queued before writing through began goes first.
    if (!WriteOutLocked()) return false;
    m_writingThread.store(std::this_thread::get_id());
    m_writing.assign(bytes);
    const bool ok = m_write(m_writing);
    m_writing.clear();
    m_writingThread.store(std::thread::id());
    if (!ok) m_failed.store(true);
    return ok;
}

bool LogWriteBehind::WriteOutLocked() {
    m_writingThread.store(std::this_thread::get_id());
    {
        const std::lock_guard lock(m_pendingMutex);
        m_writing.swap(m_pending);
        m_wakeEarly = false;
    }
    bool ok = !m_failed.load();
    if (ok && !m_writing.empty()) {
        ok = m_write(m_writing);
        if (!ok) m_failed.store(true);
    }
    m_writing.clear();
    if (m_writing.capacity() > c_keptCapacity) std::string().swap(m_writing);
    m_writingThread.store(std::thread::id());
    return ok;
}

void LogWriteBehind::Run() {
    for (;;) {
        {
            std::unique_lock lock(m_pendingMutex);
            m_wake.wait(lock, [this] { return m_stop || !m_pending.empty(); });
            if (m_stop) return;
            // Gathers a batch: one write for everything that comes within the interval.
            m_wake.wait_for(lock, m_interval, [this] { return m_stop || m_wakeEarly; });
            if (m_stop) return;
        }
        static_cast<void>(Flush());  // a failure is kept in m_failed for the next Append
    }
}

void LogWriteBehind::WriteThrough() {
    {
        const std::lock_guard lock(m_pendingMutex);
        m_writeThrough = true;
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread) m_thread->Join();
    static_cast<void>(Flush());  // a failure is kept in m_failed for the next Append
}

void LogWriteBehind::FinishAtFatalStop() {
    if (!m_pendingMutex.TryLock(c_fatalLockWaitMs)) return;
    m_writeThrough = true;
    m_stop = true;
    m_pendingMutex.Unlock();
    m_wake.notify_all();
    // The stopping thread may be the one writing (a fault in the file system's call).
    if (m_writingThread.load() == std::this_thread::get_id()) return;
    if (!m_writeMutex.TryLock(c_fatalLockWaitMs)) return;
    static_cast<void>(WriteOutLocked());
    m_writeMutex.Unlock();
}

void LogWriteBehind::FinishAll(bool fatalStop) {
    Registry& r = TheRegistry();
    std::unique_lock lock(r.mutex, std::defer_lock);
    if (fatalStop) {
        if (!r.mutex.TryLock(c_fatalLockWaitMs)) return;
        lock = std::unique_lock(r.mutex, std::adopt_lock);
    } else {
        lock.lock();
    }
    for (LogWriteBehind* item : r.list) {
        if (fatalStop) {
            item->FinishAtFatalStop();
        } else {
            item->WriteThrough();
        }
    }
}

}  // namespace ObLogV2
