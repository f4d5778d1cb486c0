#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Utils/IBasicInterface.h"

namespace Win32 {

// What a tracker reports for each message its thread receives.
struct TrackedMsgInfo {
    bool m_isQuit = false;
    // The message's text (Win32::WindowMessageToString), made only when called.
    std::function<std::string()> m_text;
};

// A thread of its own that waits for thread messages (and, through the quit-signal relay,
// SIGTERM and SIGINT as WM_QUIT) and calls back for each one, so that a process without a
// window can be asked to end in order. The callback runs on that thread. Destroying the
// returned object stops the thread (posting WM_QUIT when none has come) and joins it; from
// then on the callback is not called again.

// The function is called for WM_QUIT only. Asserts "callback" (not empty).
std::unique_ptr<Utils::IVirtualDestroy> CreateWmQuitTracker(std::function<void()> callback);

// The callback sees every message. Asserts "m_callback" (not empty).
std::unique_ptr<Utils::IVirtualDestroy> NewWmQuitTracker(std::function<void(const TrackedMsgInfo&)> callback);

// The kernel thread id of a tracker's thread (its queue), for posts to it.
std::uint32_t WmQuitTrackerThreadId(const Utils::IVirtualDestroy& tracker);

}  // namespace Win32
