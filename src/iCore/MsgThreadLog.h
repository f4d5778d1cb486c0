#pragma once

#include <cstdint>
#include <string>

namespace iCore::ThreadLog {

// "Waiting for thread ... (message ...)" on the log node "R.iCore" with the tag "Warning".
void WaitingForThread(const std::string& threadName, const std::string& message);

// What a thread that another one waits for shows at one of the waiter's checks: whether it
// was asked to stop, whether a message of it runs, and its activity count (changed around
// each message, 0 when it goes idle).
struct WaitCheck {
    bool m_stopRequested = false;
    bool m_inMessage = false;
    std::uint32_t m_activity = 0;
};

// Whether the wait is worth a line: the thread was asked to stop and has not ended, or one
// message of it has run since the check before. A thread that idles, or that keeps handling
// messages, is no hang: a runner waits so for its server's whole life.
[[nodiscard]] bool WaitLooksStuck(const WaitCheck& now, const WaitCheck& before);

}  // namespace iCore::ThreadLog
