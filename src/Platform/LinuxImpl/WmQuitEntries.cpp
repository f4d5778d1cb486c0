/*
 * Holds the two ends of a quit by message. The sender picks one process's threads out of a
 * host-wide snapshot and posts WM_QUIT to each; the receiver runs a tracker and waits for its
 * callback or a key, whichever comes first.
 */
#include "Platform/LinuxImpl/WmQuitEntries.h"

#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "Platform/Console.h"
#include "Platform/LinuxImpl/ThreadMessageQueue.h"
#include "Platform/LinuxImpl/ToolHelp.h"
#include "Platform/LinuxImpl/WmQuitTracker.h"
#include "Utils/FmtCout.h"
#include "Utils/LexicalCastV2.h"
#include "Utils/StringUtils.h"

namespace Win32 {

int WmQuitSendEntry(const std::deque<std::string>& args) {
    if (args.size() != 1) {
        Utils::ConsolePrint("Specify PID!");
        return -1;
    }
    std::uint32_t processId = 0;
    // A mistyped id is a usage error with its message, not a fatal stop of the program.
    try {
        processId = LexicalCast<std::uint32_t>(args.front());
    } catch (const BadLexicalCast& e) {
        Utils::ConsolePrint(Utils::WideToUtf8(e.Text()));
        return 1;
    }
    if (processId == 0) processId = static_cast<std::uint32_t>(::getpid());

    ToolHelp::Snapshot snapshot(c_snapProcess | c_snapThread, 0);
    ThreadList threads;
    for (const ThreadEntry& thread : snapshot.GetThreadList()) {
        if (thread.m_ownerProcessId == processId) threads.push_back(thread);
    }
    Utils::ConsolePrint(fmt::format("Found {} threads", threads.size()));
    std::size_t errors = 0;
    for (const ThreadEntry& thread : threads) {
        // A failed post is counted and the loop goes on, so one thread without a queue does not
        // keep the quit from the others; the exit code stays 0.
        if (!PostThreadMessage(thread.m_threadId, c_wmQuit, 0, 0)) ++errors;
    }
    Utils::ConsolePrint(fmt::format("Done (errors {})", errors));
    return 0;
}

int WmQuitTestEntry(const std::deque<std::string>&) {
    // The tracker's thread sets the flag; this thread looks at it between key checks and is
    // woken at once instead of at its next look.
    std::mutex mutex;
    std::condition_variable changed;
    bool quit = false;
    // Declared after the mutex, the condition and the flag, which the callback uses by reference,
    // so that it is destroyed, and its thread joined, before them even when an exception leaves
    // the function.
    std::unique_ptr<Utils::IVirtualDestroy> tracker = CreateWmQuitTracker([&] {
        const std::lock_guard<std::mutex> lock(mutex);
        quit = true;
        changed.notify_all();
    });
    Utils::ConsolePrint(fmt::format("Press any key for exit... (PID {})", ::getpid()));
    Platform::OpenConsole();
    while (Platform::GetKeyNoWait() < 1) {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate is checked before sleeping, so a quit that arrived during the key check is
        // seen at once.
        if (changed.wait_for(lock, std::chrono::milliseconds(100), [&] { return quit; })) {
            // Resetting the tracker joins a thread whose callback takes this mutex, so the lock is
            // let go first.
            lock.unlock();
            tracker.reset();
            return 0;
        }
    }
    Utils::ConsolePrint("Going to exit...");
    tracker.reset();
    return 0;
}

}  // namespace Win32
