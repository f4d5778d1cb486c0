/*
 * Implements a wait on a descriptor that another thread can cut short. Waitable polls its object's
 * descriptor next to an eventfd; Break sets that event, which makes the poll return.
 */
#include "Platform/LinuxImpl/HandleWaitable.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "ESS/Raise.h"
#include "Platform/LinuxImpl/LastError.h"
#include "Platform/LinuxImpl/PollWait.h"

namespace Win32 {

HandleHolder::HandleHolder(int h) : m_h(h) { ESS_ASSERT(h >= 0); }

HandleHolder::~HandleHolder() { CloseHandleChecked(m_h.Release(), L"HandleHolder"); }

Event::Event() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!m_fd) ESS_THROW(ESS::Exception, "Can't create event");
}

Event::~Event() { CloseHandleChecked(m_fd.Release(), L"Event"); }

void Event::Set() {
    const std::uint64_t one = 1;
    // An eventfd takes exactly eight bytes and adds them to its counter. Nothing here reads the
    // counter back, so it stays above zero and the descriptor stays readable.
    if (::write(m_fd.Get(), &one, sizeof one) != static_cast<ssize_t>(sizeof one)) ESS_THROW(ESS::Exception, "Can't set event");
}

bool Event::IsSet() const {
    // A zero timeout only looks at the state and never blocks.
    pollfd p{m_fd.Get(), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

Waitable::Waitable(std::unique_ptr<HandleHolder> object) : m_object(std::move(object)) {}

bool Waitable::Wait(std::uint32_t timeoutMs) {
    // Since the break event is never reset, every wait after a Break ends at once.
    pollfd fds[2] = {{m_object->Get(), POLLIN, 0}, {m_break.Handle(), POLLIN, 0}};
    const int ready = details::PollFor(fds, 2, timeoutMs);
    if (timeoutMs == Platform::c_waitForever) return true;
    return ready != 0;
}

}  // namespace Win32
