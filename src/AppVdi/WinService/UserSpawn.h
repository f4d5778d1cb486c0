#pragma once

// Starts a session's user process: this executable in User mode ("modeUser <port>
// --handed-connection"), as the caller's account in the caller's logon session, and checks
// that it runs there. Its connection to the service is handed to it at the start (its
// descriptor 3, one end of a Platform::LoopbackPair whose other end comes back in
// m_connection): it never waits in the user listener's queue behind what others keep in
// flight there, and no one else can reach the service's end. Blocking (it starts a
// process): run it off the thread that relays traffic.
//
// Usage (on a worker):
//     const ProcInfo caller = FindProcByPort(ours, peer, nullptr);
//     const ProcInfo user = SpawnUserProcess(caller, userPort);

#include <cstdint>
#include <string>
#include <vector>

#include "AppVdi/WinService/FindProcByPort.h"

namespace AppVdi::WinService {

// The word after the port that tells a user process its connection is its descriptor 3.
inline constexpr const char* c_handedConnectionArg = "--handed-connection";
inline constexpr int c_handedConnectionFd = 3;

// The user process's arguments after the program path; handed: with c_handedConnectionArg.
std::vector<std::wstring> UserProcessArgs(int userPort, bool handed);

// Throws ESS::Exception: "Non-equal LUID, original {}, new {}" when the started process
// is not in the caller's logon session; the start's own errors (an account without an
// entry, a service that may not change its account, a failed start) as
// Win32::CreateProcessInSession::CreateProcAsUser throws them. The started process comes
// back in m_started (reaped once it ends and the last holder lets go); it is never stopped
// from here. Its connection's other end comes back in m_connection.
ProcInfo SpawnUserProcess(const ProcInfo& caller, int userPort);

// Refuses an account that no user process can be started for, before anything is spent on it:
// throws CallerRefused "uid <uid> has no account on this host (no passwd entry): ..." when the
// user database has no entry for it (the start would fail at its environment). Blocking (it
// may ask the name service): on a worker.
void CheckAccountCanStart(std::uint32_t uid);

// Compares the logon sessions of the caller and the started process.
void CheckSameLogonSession(const std::wstring& callerLuid, const std::wstring& spawnedLuid);

}  // namespace AppVdi::WinService
