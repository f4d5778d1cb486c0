#pragma once

#include <string>

#include "Platform/LinuxImpl/ProcAppArgs.h"
#include "Platform/LinuxImpl/ProcInfo.h"
#include "Platform/LinuxImpl/ProcessToken.h"

namespace Win32::CreateProcessInSession {

using ProcInfo = Win32::ProcInfo;

// Starts a program under the account of a token: a new session, the token's groups, gid
// and uid, and the account's own environment (HOME, USER, LOGNAME, SHELL, PATH, and the
// token's XDG_SESSION_ID and the account's XDG_RUNTIME_DIR when there are such), in the
// current folder. Without root only a token of this process's own account is taken, and
// the program keeps this process's ids (groups cannot be set); another account's token is
// refused ("Operation not permitted"). Without a console the standard streams go to
// /dev/null. The token needs c_tokenAssignPrimary and c_tokenQuery. Throws
// "Win LastError for 'CreateEnvironmentBlock': ..." when the account has no entry, and
// "Win LastError for 'CreateProcessAsUser '<command line>'': ..." when the start fails.
ProcInfo CreateProcAsUser(const ProcessToken& token, const ProcAppArgs& args, bool visibleConsole);

// The environment for an account: (name=value) texts in the order above.
std::vector<std::string> AccountEnvironment(std::uint32_t uid, std::uint32_t session);

}  // namespace Win32::CreateProcessInSession
