#include "AppVdi/WinService/UserSpawn.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <memory>
#include <utility>

#include "ESS/Exceptions.h"
#include "ESS/Raise.h"
#include "Platform/ExePath.h"
#include "Platform/LinuxImpl/CreateProcessInSession.h"
#include "Platform/LinuxImpl/ProcAppArgs.h"
#include "Platform/LinuxImpl/ProcessToken.h"
#include "Platform/LoopbackPair.h"
#include "Utils/StringUtils.h"

namespace AppVdi::WinService {

std::vector<std::wstring> UserProcessArgs(int userPort, bool handed) {
    std::vector<std::wstring> args{L"modeUser", std::to_wstring(userPort)};
    if (handed) args.push_back(Utils::Utf8ToWide(c_handedConnectionArg));
    return args;
}

void CheckSameLogonSession(const std::wstring& callerLuid, const std::wstring& spawnedLuid) {
    if (spawnedLuid != callerLuid) {
        ESS_THROW(ESS::Exception, fmt::format(L"Non-equal LUID, original {}, new {}", callerLuid, spawnedLuid));
    }
}

void CheckAccountCanStart(std::uint32_t uid) {
    // A failing name service is no verdict on the account: the start says what it finds.
    if (Win32::CreateProcessInSession::AccountHasEntry(uid) == false) {
        ESS_THROW(CallerRefused,
                  fmt::format("uid {} has no account on this host (no passwd entry): no user process can be started "
                              "for it",
                              uid));
    }
}

ProcInfo SpawnUserProcess(const ProcInfo& caller, int userPort) {
    const Win32::ProcAppArgs args(Platform::ExeFilePath(), UserProcessArgs(userPort, true));
    // The ids the lookup confirmed, never read again from the caller's pid: the process may
    // have run a set-id program since, or its pid may name another process by now.
    if (caller.m_credentials.m_uid != caller.m_uid) {
        ESS_THROW(ESS::Exception, fmt::format("The caller's ids are not of its account {}", caller.m_uid));
    }
    const Win32::ProcessToken callerToken(caller.m_credentials,
                                          Win32::c_tokenAssignPrimary | Win32::c_tokenDuplicate | Win32::c_tokenQuery);
    CheckSameLogonSession(caller.m_luid, Win32::FormatLogonId(callerToken.QueryLogonId()));
    const Win32::ProcessToken primary(callerToken, Win32::ProcessToken::DuplicateOp{});
    // Its standard streams on /dev/null: the process runs as the account, which could take
    // any descriptor of it and write into the service's own output (the journal) or spend its
    // rate limit. What it has to say goes into its own log file.
    Platform::LoopbackPair connection = Platform::MakeLoopbackPair();
    auto started = std::make_shared<Win32::ProcInfo>(
        Win32::CreateProcessInSession::CreateProcAsUser(primary, args, false, connection.m_theirs.Get()));
    const pid_t pid = started->ProcessId();
    const Win32::ProcessToken spawnedToken(pid, Win32::c_tokenQuery);
    ProcInfo result;
    result.m_pid = static_cast<std::uint32_t>(pid);
    result.m_luid = Win32::FormatLogonId(spawnedToken.QueryLogonId());
    result.m_module = ProcessModuleName(result.m_pid);
    CheckSameLogonSession(caller.m_luid, result.m_luid);
    // For the log's line on it: administrators know accounts by uid and name, not by LUID.
    const Win32::TokenUser user = spawnedToken.QueryUser();
    result.m_uid = user.m_uid;
    try {
        result.m_accountName = Win32::ProcessToken::GetAccountName(user);
    } catch (const ESS::Exception&) {
        // An account without a name (gone from the user database meanwhile): the uid says it.
    }
    result.m_started = std::move(started);
    result.m_connection = std::make_shared<Platform::UniqueFd>(std::move(connection.m_ours));
    return result;
}

}  // namespace AppVdi::WinService
