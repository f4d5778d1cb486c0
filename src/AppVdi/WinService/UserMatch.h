#pragma once

// Which session a connection to the user listener belongs to: only the process a session
// started (or a child it is starting), in that session's logon session, may attach. Anyone else on the host can reach
// the listener, so a mismatch is refused, never guessed.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "AppVdi/WinService/FindProcByPort.h"
#include "ESS/Exceptions.h"

namespace AppVdi::WinService {

// A connection that no session's started process holds: anyone on the host may make one, so
// it is neither raised with a trace nor logged as an error; its refusal is the owner's line.
class UnknownUserProcess : public ESS::Exception, public ESS::INoStackTrace, public ESS::INonTraceable {
public:
    using ESS::Exception::Exception;
};

struct SpawnedUser {
    std::uint32_t m_pid = 0;  // 0: the session has not started its process (yet)
    std::wstring m_luid;
};

// The index of the first session whose started process owns the connection: the owner found
// is that process, or a child of it (owner.m_parentPid), which holds its parent's sockets
// until it runs a program of its own; in that session's logon session either way. Throws
// UnknownUserProcess "Connection from unknown process, PID {}: {}" (pid, module) when none.
std::size_t MatchUserConnection(const std::vector<SpawnedUser>& sessions, const ProcInfo& owner);

}  // namespace AppVdi::WinService
