#include "AppVdi/WinService/UserMatch.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "ESS/Exceptions.h"
#include "ESS/Raise.h"

namespace AppVdi::WinService {

std::size_t MatchUserConnection(const std::vector<SpawnedUser>& sessions, const ProcInfo& owner) {
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        const SpawnedUser& s = sessions[i];
        // The process it started, or a process of its own that holds the connection while it
        // starts its own program (until its exec the child holds what its parent holds).
        const bool started = s.m_pid != 0 && (s.m_pid == owner.m_pid || s.m_pid == owner.m_parentPid);
        if (started && !s.m_luid.empty() && s.m_luid == owner.m_luid) return i;
    }
    ESS_THROW(UnknownUserProcess, fmt::format(L"Connection from unknown process, PID {}: {}", owner.m_pid, owner.m_module));
}

}  // namespace AppVdi::WinService
