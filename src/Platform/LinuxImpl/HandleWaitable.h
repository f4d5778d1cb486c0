#pragma once

#include <cstdint>
#include <memory>

#include "Platform/UniqueFd.h"
#include "Platform/Waitable.h"

namespace Win32 {

// Owns one descriptor (not negative); closed with CloseHandleChecked as "HandleHolder".
class HandleHolder {
public:
    explicit HandleHolder(int h);
    ~HandleHolder();
    HandleHolder(const HandleHolder&) = delete;
    HandleHolder& operator=(const HandleHolder&) = delete;

    int Get() const { return m_h.Get(); }

private:
    Platform::UniqueFd m_h;
};

// An unnamed manual-reset event that a poll() can wait on alongside other descriptors
// (an eventfd): not set when created; once set it stays set.
class Event {
public:
    Event();  // throws ESS::Exception "Can't create event"
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();  // throws ESS::Exception "Can't set event"
    bool IsSet() const;
    int Handle() const { return m_fd.Get(); }

private:
    Platform::UniqueFd m_fd;
};

// Waits until a descriptor becomes readable (a process descriptor: the process ended) or
// the wait is broken.
class Waitable : public Platform::IBreakingWaitable {
public:
    explicit Waitable(std::unique_ptr<HandleHolder> object);

    // Without limit: true whatever ended the wait. Otherwise false only when the time ran
    // out; an ended object, a break and a failed wait all give true.
    [[nodiscard]] bool Wait(std::uint32_t timeoutMs) override;
    void Break() override { m_break.Set(); }
    bool IsBreakable() const override { return true; }

private:
    std::unique_ptr<HandleHolder> m_object;
    Event m_break;  // declared last: closed first
};

}  // namespace Win32
