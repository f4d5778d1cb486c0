#pragma once

#include <deque>
#include <string>

namespace Win32 {

// The run mode "WmQuitSend <pid>" (registered by the application layer): posts WM_QUIT to
// every thread of the process (0: this one); threads without a message queue, or of another
// account's process, count as errors. "Specify PID!" and -1 without exactly one parameter;
// the cast's message and 1 for a parameter that is not a number.
int WmQuitSendEntry(const std::deque<std::string>& args);

// The run mode "WmQuitTestEntry": runs a WM_QUIT tracker until a key is pressed or a quit
// arrives (WmQuitSend, SIGTERM, SIGINT); returns 0 either way. The end of input is no key.
int WmQuitTestEntry(const std::deque<std::string>& args);

}  // namespace Win32
