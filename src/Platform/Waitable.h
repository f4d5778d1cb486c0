#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "Platform/UniqueFd.h"
#include "Platform/WaitForever.h"
#include "Utils/IBasicInterface.h"

namespace Platform {

// Something a thread waits for with a time-out (c_waitForever: no limit).
class IWaitable : public Utils::IBasicInterface {
public:
    IWaitable() = default;
    IWaitable(const IWaitable&) = delete;
    IWaitable& operator=(const IWaitable&) = delete;

    [[nodiscard]] virtual bool Wait(std::uint32_t timeoutMs) = 0;
};

// A waitable that another thread can break.
class IBreakingWaitable : public IWaitable {
public:
    // Ends a running wait, and every later one.
    virtual void Break() = 0;
    // True when Break ends a wait without limit; otherwise the user waits with finite
    // time-outs and checks its own stop flag between them.
    virtual bool IsBreakable() const = 0;
};

// The result of the waitable factories: the waitable, or why there is none.
struct [[nodiscard]] WaitableOrError {
    std::unique_ptr<IBreakingWaitable> m_waitable;
    std::wstring m_error;
};

// Waits for a key on the console (standard input): true for a key, false when the time ran
// out or the wait was broken. End of input or no input is never a key.
class WaitKeyboard : public IBreakingWaitable {
public:
    // keySource: the code of a waiting key (consumed), or <= 0 for none; never blocks.
    explicit WaitKeyboard(std::function<int()> keySource = {});

    [[nodiscard]] bool Wait(std::uint32_t timeoutMs) override;
    void Break() override;
    bool IsBreakable() const override { return false; }

    // How often a wait of that length looks for a key: 300 ms above 3000 ms, a third of
    // the time-out above 50 ms, else 10 ms.
    static std::uint32_t PollInterval(std::uint32_t timeoutMs);

private:
    std::function<int()> m_keySource;
    std::atomic<bool> m_break{false};
    std::mutex m_lock;
    std::condition_variable m_wake;
};

// Waits for a key on standard input with poll(), so a key ends the wait at once; an
// eventfd makes a break (or the end of its user) immediate too. A terminal is looked at
// every c_terminalSliceMs, since a terminal in line mode reports nothing before a line
// end. End of input, a closed or missing standard input are no key: the wait then lasts
// until its time-out or a break.
class WaitStdinKey : public IBreakingWaitable {
public:
    static constexpr std::uint32_t c_terminalSliceMs = 100;

    WaitStdinKey();  // throws ESS::Exception "Can't create event"

    // True for a key; false when the time ran out or the wait was broken.
    [[nodiscard]] bool Wait(std::uint32_t timeoutMs) override;
    void Break() override;
    bool IsBreakable() const override { return true; }

private:
    UniqueFd m_break;  // an eventfd
};

// A WaitStdinKey.
WaitableOrError CreateWaitKeyboard();

// Waits for the end of the process that started this one; "Unable to get parent PID"
// without one, the system's text when it has ended already.
WaitableOrError CreateWaitParentProcess();

}  // namespace Platform
