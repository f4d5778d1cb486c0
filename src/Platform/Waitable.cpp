/*
 * Implements waits for a console key and for the end of the parent process. WaitKeyboard asks a
 * key source at intervals and sleeps on a condition variable in between, whereas WaitStdinKey
 * blocks in poll() on standard input and an eventfd. In both, Break() leaves a lasting mark that
 * later waits see too. The factories return either a waitable or an error text.
 */
#include "Platform/Waitable.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "ESS/Raise.h"
#include "Platform/Console.h"
#include "Platform/LinuxImpl/HandleWaitable.h"
#include "Platform/LinuxImpl/LastError.h"
#include "Platform/LinuxImpl/Pidfd.h"
#include "Platform/LinuxImpl/PollWait.h"
#include "Platform/LinuxImpl/ToolHelp.h"
#include "Platform/UniqueFd.h"

namespace Platform {

WaitKeyboard::WaitKeyboard(std::function<int()> keySource)
    : m_keySource(keySource ? std::move(keySource) : std::function<int()>(&GetKeyNoWait)) {}

// For example 51 gives 17, 3000 gives 1000, and both 3001 and c_waitForever give 300.
std::uint32_t WaitKeyboard::PollInterval(std::uint32_t timeoutMs) {
    if (timeoutMs > 3000) return 300;
    if (timeoutMs > 50) return timeoutMs / 3;
    return 10;
}

bool WaitKeyboard::Wait(std::uint32_t timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const auto interval = std::chrono::milliseconds(PollInterval(timeoutMs));
    const auto start = Clock::now();
    while (!m_break) {
        // The key is looked for before the time is checked, so a time-out of 0 still gets one
        // look. With 1000 ms the looks come at about 0, 333, 666, 999 and 1332 ms, and the last
        // one ends the wait.
        if (m_keySource() > 0) return true;
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        if (timeoutMs != c_waitForever && elapsed > static_cast<std::int64_t>(timeoutMs)) break;
        std::unique_lock<std::mutex> lock(m_lock);
        m_wake.wait_for(lock, interval, [this] { return m_break.load(); });
    }
    return false;
}

void WaitKeyboard::Break() {
    {
        // Setting the flag under the lock keeps it from changing between the waiter's test and its
        // sleep, where the notification would be lost.
        std::lock_guard<std::mutex> lock(m_lock);
        m_break = true;
    }
    m_wake.notify_all();
}

WaitStdinKey::WaitStdinKey() : m_break(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!m_break) ESS_THROW(ESS::Exception, "Can't create event");
}

bool WaitStdinKey::Wait(std::uint32_t timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    bool inputOpen = true;
    for (;;) {
        const bool terminal = inputOpen && ::isatty(0) == 1;
        std::uint32_t slice = timeoutMs;
        if (timeoutMs != c_waitForever) {
            // Rounded up, so that 0.4 ms left polls for 1 ms instead of spinning with 0.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            slice = left <= 0 ? 0 : static_cast<std::uint32_t>(left);
        }
        if (terminal && slice > c_terminalSliceMs) slice = c_terminalSliceMs;
        // poll() skips an entry with a negative descriptor, so once the input has ended the loop
        // no longer wakes for it.
        pollfd fds[2] = {{m_break.Get(), POLLIN, 0}, {inputOpen ? 0 : -1, POLLIN, 0}};
        if (Win32::details::PollFor(fds, 2, slice) < 0) return false;
        if (fds[0].revents != 0) return false;  // broken; the event stays set
        // A terminal is asked after every slice, even when poll() reported nothing for it.
        if (terminal || fds[1].revents != 0) {
            const int key = GetKeyNoWait();
            if (key > 0) return true;
            // Readable without a key: the input has ended (or is closed); only a break is left.
            if (!terminal && key < 0) inputOpen = false;
        }
        if (timeoutMs != c_waitForever && Clock::now() >= deadline) return false;
    }
}

void WaitStdinKey::Break() {
    const std::uint64_t one = 1;
    static_cast<void>(::write(m_break.Get(), &one, sizeof one));  // a full counter is set already
}

WaitableOrError CreateWaitKeyboard() { return WaitableOrError{std::make_unique<WaitStdinKey>(), {}}; }

WaitableOrError CreateWaitParentProcess() {
    WaitableOrError result;
    const auto parent = Win32::GetParentProcessId();
    if (!parent) {
        result.m_error = L"Unable to get parent PID";
        return result;
    }
    // The descriptor is opened before the getppid() check below: if the parent is still the same
    // afterwards, the pid cannot have been reused when it was opened.
    UniqueFd fd(Win32::details::PidfdOpen(static_cast<pid_t>(*parent)));
    if (!fd) {
        result.m_error = Win32::FormatSystemMessage(static_cast<std::uint32_t>(errno));
        return result;
    }
    // Adopted by another process: the parent has ended and its pid may name another process now.
    if (::getppid() != static_cast<pid_t>(*parent)) {
        result.m_error = Win32::FormatSystemMessage(ESRCH);
        return result;
    }
    result.m_waitable = std::make_unique<Win32::Waitable>(std::make_unique<Win32::HandleHolder>(fd.Release()));
    return result;
}

}  // namespace Platform
