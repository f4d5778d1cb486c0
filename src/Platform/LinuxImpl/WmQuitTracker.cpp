/*
 * Runs a thread that waits on its own message queue and hands messages to a callback until WM_QUIT
 * or a failed wait ends it. The constructor waits until the thread has its queue and has published
 * its id, so a quit can be posted to it from then on. The destructor posts that quit if none has
 * come yet, then joins. Atomics carry the state between the two threads.
 */
#include "Platform/LinuxImpl/WmQuitTracker.h"

#include <fmt/format.h>
#include <fmt/xchar.h>
#include <unistd.h>

#include <atomic>
#include <boost/make_shared.hpp>
#include <cerrno>
#include <optional>
#include <utility>

#include "ESS/Assert.h"
#include "Platform/EarlyReport.h"
#include "Platform/LinuxImpl/LastError.h"
#include "Platform/LinuxImpl/QuitSignalRelay.h"
#include "Platform/LinuxImpl/ThreadMessageQueue.h"
#include "Platform/WaitForever.h"
#include "Platform/WindowMessages.h"
#include "Utils/ThreadRunFn.h"
#include "Utils/ThreadSyncEvent.h"

namespace Win32 {

namespace {

class X : public Utils::IVirtualDestroy {
public:
    explicit X(std::function<void(const TrackedMsgInfo&)> callback) : m_callback(std::move(callback)) {
        ESS_ASSERT(m_callback);
        // Shared by both threads, so it lives until the later of them is done with it.
        const auto started = boost::make_shared<Utils::ThreadSyncEvent>();
        try {
            // Started in the constructor's body, when the members declared after m_thread, which
            // the loop uses, are already initialized.
            m_thread =
                Utils::ThreadRunFn([this, started]() mutable { Loop(std::move(started)); }, "CreateWmQuitTracker");
        } catch (...) {
            started->Abandon();  // no thread will ever signal it
            throw;
        }
        static_cast<void>(started->Wait(Platform::c_waitForever));  // without limit: always true
    }

    ~X() override {
        // Set before the quit is posted, so that the loop ends on it without calling the callback.
        m_stopping = true;
        if (!m_quitReceived) PostQuit();
        m_thread.reset();  // joins
        // Cleared only after the join, as the loop may be calling it until then.
        m_callback = nullptr;
    }

    void PostQuit() const {
        ESS_ASSERT(m_threadId);
        if (!PostThreadMessage(m_threadId, c_wmQuit, 0, 0)) {
            Platform::ReportEarly(fmt::format(L"Failed to PostThreadMessage: {}",
                                              FormatSystemMessage(static_cast<std::uint32_t>(errno))));
        }
    }

    std::uint32_t ThreadId() const { return m_threadId; }

private:
    void Loop(boost::shared_ptr<Utils::ThreadSyncEvent> started) {
        // The queue (and the signals' way into it) must exist before the constructor returns:
        // a quit posted to a thread without one would be lost, and the join would never end.
        EnsureThreadMessageQueue();
        m_threadId = static_cast<std::uint32_t>(::gettid());
        // Local to the loop, so the relay is gone once the loop's thread leaves this function.
        // Without it the tracker still works for posted messages.
        std::optional<QuitSignalRelay> signals;
        try {
            signals.emplace(m_threadId);
        } catch (const std::exception& e) {
            Platform::ReportEarly(std::string("WM_QUIT tracker without signals: ") + e.what());
        }
        started->Ready();
        started.reset();
        for (;;) {
            ThreadMessage message;
            const int result = GetThreadMessage(message);
            if (result < 0) {
                Platform::ReportEarly(
                    fmt::format(L"Failed to GetMessage: {}", FormatSystemMessage(static_cast<std::uint32_t>(errno))));
                return;
            }
            // Set before the callback runs: an owner that the callback wakes may destroy the
            // tracker at once, and the destructor then sees that no further quit is needed.
            m_quitReceived = result == 0;
            if (!m_stopping) {
                TrackedMsgInfo info;
                info.m_isQuit = result == 0;
                // Captures the message by value, so the text can be made after this pass of the
                // loop, and only if someone asks for it.
                info.m_text = [message] {
                    return WindowMessageToString(message.m_message, message.m_wParam, message.m_lParam);
                };
                m_callback(info);
            }
            if (result == 0) return;
        }
    }

    std::function<void(const TrackedMsgInfo&)> m_callback;
    std::unique_ptr<Utils::IVirtualDestroy> m_thread;
    std::atomic<std::uint32_t> m_threadId{0};
    std::atomic<bool> m_quitReceived{false};
    std::atomic<bool> m_stopping{false};
};

}  // namespace

std::unique_ptr<Utils::IVirtualDestroy> CreateWmQuitTracker(std::function<void()> callback) {
    ESS_ASSERT(callback);
    // Messages other than WM_QUIT are dropped here; the callback runs on the tracker's thread.
    return NewWmQuitTracker([callback = std::move(callback)](const TrackedMsgInfo& info) {
        if (info.m_isQuit) callback();
    });
}

std::unique_ptr<Utils::IVirtualDestroy> NewWmQuitTracker(std::function<void(const TrackedMsgInfo&)> callback) {
    return std::make_unique<X>(std::move(callback));
}

std::uint32_t WmQuitTrackerThreadId(const Utils::IVirtualDestroy& tracker) {
    // Casting to a reference throws std::bad_cast when the object did not come from one of the two
    // factories above.
    return dynamic_cast<const X&>(tracker).ThreadId();
}

}  // namespace Win32
