#pragma once

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace Win32::details {

// Process descriptors through the system calls themselves (glibc 2.36's <sys/pidfd.h>
// lacks C linkage for C++). The descriptor is close-on-exec.
inline int PidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u)); }

inline int PidfdSendSignal(int pidfd, int signal) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0u));
}

}  // namespace Win32::details
