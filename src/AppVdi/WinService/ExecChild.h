#pragma once

// Runs a program as a child and collects what it writes to its standard output and
// standard error (one pipe, so the two keep their relative order); its standard input is
// /dev/null. The call blocks the calling thread until the child has ended: never call it
// on a message thread that relays traffic.
//
// Usage:
//   const std::string out = AppVdi::WinService::ExecChildProcessCaptureStdout({"/bin/ss", "-tanp"}, {"LC_ALL=C"});

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace AppVdi::WinService {

struct CaptureLimits {
    // The whole run: a child still running then is killed and reaped.
    std::chrono::milliseconds m_timeout{5000};
    // More output than this ends the child the same way.
    std::size_t m_maxBytes = 4 * 1024 * 1024;
};

// argv[0] is the program's absolute path (never searched, never a shell); env is the
// child's whole environment. Returns the bytes unchanged. Throws ESS::Exception naming the
// command line when the child cannot start, outlives the time-out or writes too much.
std::string ExecChildProcessCaptureStdout(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                          const CaptureLimits& limits = {});

// The argument vector as one line for messages: the words joined by blanks.
std::string CommandText(const std::vector<std::string>& argv);

}  // namespace AppVdi::WinService
