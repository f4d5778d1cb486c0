#pragma once

// The one retry of system calls that a signal interrupted. A call that fails with -1 and
// errno EINTR did nothing and is made again; any other result, a failure with another
// errno included, is handed back as it is.
//
// Not for close(): Linux releases the descriptor even when close reports EINTR, so a retry
// could close a number another thread has just been given (Platform::UniqueFd knows).
// Not for waits with a deadline either: those resume with the time that is left.
//
// Usage:
//   const ssize_t n = Platform::RetryOnEintr([&] { return ::read(fd, buffer, size); });

#include <cerrno>
#include <type_traits>

namespace Platform {

template <class Call>
[[nodiscard]] auto RetryOnEintr(Call&& call) -> decltype(call()) {
    using R = decltype(call());
    static_assert(std::is_integral_v<R>, "a system call's result: an int, ssize_t, pid_t...");
    for (;;) {
        const R result = call();
        if (result != static_cast<R>(-1) || errno != EINTR) return result;
    }
}

}  // namespace Platform
