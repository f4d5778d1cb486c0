#pragma once

#include <poll.h>

#include <cstddef>
#include <cstdint>

#include "Platform/WaitForever.h"

namespace Win32::details {

// poll() for up to timeoutMs (Platform::c_waitForever: no limit), resumed after signals and across
// time-outs longer than poll takes: > 0 something is ready, 0 timed out, < 0 failed.
int PollFor(pollfd* fds, std::size_t count, std::uint32_t timeoutMs);

}  // namespace Win32::details
