#pragma once

// Starts a session's user process: this executable in User mode ("modeUser <port>"), as
// the caller's account in the caller's logon session, and checks that it runs there.
// Blocking (it starts a process): run it off the thread that relays traffic.
//
// Usage (on a worker):
//     const ProcInfo caller = FindProcByPort(ours, peer, nullptr);
//     const ProcInfo user = SpawnUserProcess(caller, userPort);

#include <cstdint>
#include <string>
#include <vector>

#include "AppVdi/WinService/FindProcByPort.h"

namespace AppVdi::WinService {

// The user process's arguments after the program path.
std::vector<std::wstring> UserProcessArgs(int userPort);

// Throws ESS::Exception: "Non-equal LUID, original {}, new {}" when the started process
// is not in the caller's logon session; the start's own errors (an account without an
// entry, a service that may not change its account, a failed start) as
// Win32::CreateProcessInSession::CreateProcAsUser throws them. The started process comes
// back in m_started (reaped once it ends and the last holder lets go); it is never stopped
// from here.
ProcInfo SpawnUserProcess(const ProcInfo& caller, int userPort);

// Refuses an account that no user process can be started for, before anything is spent on it:
// throws CallerRefused "uid <uid> has no account on this host (no passwd entry): ..." when the
// user database has no entry for it (the start would fail at its environment). Blocking (it
// may ask the name service): on a worker.
void CheckAccountCanStart(std::uint32_t uid);

// Compares the logon sessions of the caller and the started process.
void CheckSameLogonSession(const std::wstring& callerLuid, const std::wstring& spawnedLuid);

}  // namespace AppVdi::WinService
