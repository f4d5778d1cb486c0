#pragma once

// Takes a log file's bytes from the threads that log and writes them on a thread of its own,
// so that a record costs the thread that logs a copy into memory instead of a write to the
// disk. Bytes reach the file in the order they were appended, whoever writes them: at the
// latest c_flushInterval after they came, at once on Flush (the log root flushes after a
// Warning and above), on the appending thread when too much waits, and at the end of the
// process: at exit and at the fatal stop (before the crash report) every write-behind of the
// process writes out what waits and from then on writes through, so that whatever the
// process logs to its end reaches the file.
//
//     LogWriteBehind out([file](std::string& bytes) { return file->WriteAll(bytes); });
//     if (!out.Append(line)) StopLogging();  // a write failed: nothing is taken any more
//     if (!out.Flush()) StopLogging();       // what waits is in the file now

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "Platform/Mutex.h"

namespace ObLogV2 {

class LogWriteBehind {
public:
    // Writes all the bytes or fails (false); called by one thread at a time, with the bytes
    // in the order they were appended, which it may change in place (encipher them, say).
    using WriteFn = std::function<bool(std::string&)>;

    // How long appended bytes may wait for the writer.
    static constexpr std::chrono::milliseconds c_flushInterval{20};
    // Bytes waiting that wake the writer before its time.
    static constexpr std::size_t c_wakeBytes = 256 * 1024;
    // Bytes that may wait at most (a slow disk): the appending thread writes them itself.
    static constexpr std::size_t c_maxPendingBytes = 4 * 1024 * 1024;

    // interval: how long bytes may wait (tests take a longer one).
    explicit LogWriteBehind(WriteFn write, std::chrono::milliseconds interval = c_flushInterval);
    // Writes what waits and stops the thread.
    ~LogWriteBehind();
    LogWriteBehind(const LogWriteBehind&) = delete;
    LogWriteBehind& operator=(const LogWriteBehind&) = delete;

    // Queues the bytes (or writes them, once writing through). False once a write failed:
    // the bytes are dropped then, and so is everything after.
    [[nodiscard]] bool Append(std::string_view bytes);
    // Writes what waits on the calling thread, after whatever the writer has taken already.
    [[nodiscard]] bool Flush();
    // Stops the thread after writing what waits; every later Append writes before it returns.
    void WriteThrough();

    // What the end of the process does to every write-behind: WriteThrough at exit; at the
    // fatal stop, where the thread that stops the process may have been stopped in the
    // middle of anything, the same without waiting for the writer's thread and with bounded
    // waits for the locks. Public for the tests.
    static void FinishAll(bool fatalStop);

private:
    class Writer;

    void Run();
    // Writes what waits; the caller holds m_writeMutex.
    bool WriteOutLocked();
    // Writes what waits and then the bytes, on the calling thread.
    bool WriteNow(std::string_view bytes);
    void FinishAtFatalStop();

    const WriteFn m_write;
    const std::chrono::milliseconds m_interval;
    // Taken before the waiting bytes are, and held until they are written: what one thread
    // took reaches the file before what a later one takes. Timed, for the fatal stop.
    Platform::Mutex m_writeMutex;
    std::atomic<std::thread::id> m_writingThread{};
    std::string m_writing;  // the bytes being written, kept for its capacity
    // Guards what follows; held only to append or to take the bytes, never while writing.
    Platform::Mutex m_pendingMutex;
    std::condition_variable_any m_wake;
    std::string m_pending;
    bool m_wakeEarly = false;
    bool m_writeThrough = false;
    bool m_stop = false;
    std::atomic<bool> m_failed{false};
    std::unique_ptr<Writer> m_thread;
};

}  // namespace ObLogV2
