#pragma once

#include <string>

namespace iCore::ThreadLog {

// "Waiting for thread ... (message ...)" on the log node "R.iCore" with the tag "Warning".
void WaitingForThread(const std::string& threadName, const std::string& message);

}  // namespace iCore::ThreadLog
