#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Platform/LinuxImpl/ProcAppArgs.h"
#include "Platform/LinuxImpl/ProcInfo.h"
#include "Platform/LinuxImpl/ProcessToken.h"

namespace Win32::CreateProcessInSession {

using ProcInfo = Win32::ProcInfo;

// Starts a program under the account of a token: a new session, the token's groups, gid
// and uid, and the account's own environment (AccountEnvironment of the token's
// credentials), in the current folder. Without root only a token of this process's own
// account is taken, and the program keeps this process's ids (groups cannot be set);
// another account's token is refused ("Operation not permitted"). Without a console the
// standard streams go to /dev/null. The token needs c_tokenAssignPrimary and c_tokenQuery.
// Throws as AccountEnvironment, and "Win LastError for 'CreateProcessAsUser '<command
// line>'': ..." when the start fails. passedFd (not -1): a descriptor of this process the
// program gets as its descriptor 3 (ChildSpec::m_passedFd).
ProcInfo CreateProcAsUser(const ProcessToken& token, const ProcAppArgs& args, bool visibleConsole, int passedFd = -1);

// The environment for the account of credentials, as (name=value) texts in this order:
// HOME, USER, LOGNAME, SHELL and PATH of its entry; XDG_SESSION_ID of the credentials'
// session (when not 0); XDG_RUNTIME_DIR (below); the credentials' session display (DISPLAY,
// XRDP_SESSION). The runtime folder is the account's /run/user/<uid> when it has one;
// else, started by root for another account, the one root makes for it
// (MakeAccountRuntimeFolder: the shared temporary folder's fallback name could be taken
// first by any account); else, for this process's own account, this process's own; none
// for root, which keeps its objects in its own folder. Throws "Win LastError for
// 'CreateEnvironmentBlock': ..." when the account has no entry, "Win LastError for
// 'XDG_RUNTIME_DIR <folder>': ..." when root cannot make it.
std::vector<std::string> AccountEnvironment(const Credentials& credentials);

// Whether the user database has an entry for uid (without one, AccountEnvironment throws);
// nothing when the name service could not be asked.
std::optional<bool> AccountHasEntry(std::uint32_t uid);

}  // namespace Win32::CreateProcessInSession
