// The run mode "WinServiceEntryTest": from a process started as the service, shows that a
// connection can be traced to its process and logon session, and (with the raw key
// "WinServiceExecEntry") that a program can be started in that session. It runs the
// WebSocket echo server and logs, for every connection, who holds its other end.
//     velorin-vdi /entry WinServiceEntryTest [port [host [true [seconds]]]]
// The records go to "ServiceLogs/" beside the executable. The wait for the caller's session
// leader lasts at most 10 s; VELORIN_VDI_LEADER_WAIT_MS shortens it (tests).

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "AppUtils/AppSetupInstance.h"
#include "AppUtils/AppConfig.h"
#include "AppUtils/CfgExtensions.h"
#include "AppUtils/LogSetup.h"
#include "ObLogV2/ObLogNodeV2.h"
#include "ObLogV2/ObLogRootV2.h"
#include "ObLogV2/ObLogTagV2.h"
#include "Platform/ExePath.h"
#include "Platform/LinuxImpl/CreateProcessInSession.h"
#include "Platform/LinuxImpl/Process.h"
#include "Platform/LinuxImpl/ProcAppArgs.h"
#include "Platform/LinuxImpl/ProcessToken.h"
#include "Platform/LinuxImpl/TcpTable.h"
#include "Platform/ShellFolders.h"
#include "Platform/Sleep.h"
#include "Tests/ObWsTests/WebSockServerEntry.h"
#include "Utils/DelayInit.h"
#include "Utils/ExceptionInfo.h"
#include "Utils/ExeName.h"
#include "Utils/StringUtils.h"

namespace {

// Read by exact name below.
const AppUtils::RawCfgKey g_execEntryKey("WinServiceExecEntry");

constexpr int c_leaderWaitMaxMs = 10000;
constexpr int c_leaderPollMs = 1000;

ObLogV2::Log& Root() { return ObLog::Root(); }

std::wstring LuidOf(pid_t pid) {
    const Win32::ProcessToken token(pid, Win32::c_tokenQuery);
    return Win32::FormatLogonId(token.QueryLogonId());
}

void LogLuid(const std::wstring& label, pid_t pid) {
    Root().Add(ObLogV2::TagInfo(), L"LUID for '{}': {}", label, LuidOf(pid));
}

int LeaderWaitMs() {
    const char* text = std::getenv("VELORIN_VDI_LEADER_WAIT_MS");
    int ms = c_leaderWaitMaxMs;
    if (text && *text) {
        const char* end = text + std::char_traits<char>::length(text);
        int value = 0;
        const auto [ptr, ec] = std::from_chars(text, end, value);
        if (ec == std::errc() && ptr == end && value >= 0) ms = std::min(value, c_leaderWaitMaxMs);
    }
    return ms;
}

// The caller's session leader stands for the desktop shell the original waits for.
std::optional<pid_t> WaitForSessionLeader(pid_t pid) {
    Root().Add(ObLogV2::TagInfo(), "Wait for explorer...");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(LeaderWaitMs());
    for (;;) {
        const pid_t leader = ::getsid(pid);
        if (leader > 0 && Win32::Process(leader).IsRunning()) return leader;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        Platform::SleepMs(static_cast<int>(std::min<long long>(left.count(), c_leaderPollMs)));
    }
}

void SpawnInSession(pid_t owner, const std::string& rawArgs) {
    const Win32::ProcAppArgs args(Platform::ExeFilePath(), Win32::SplitCommandLineArgs(Utils::Utf8ToWide(rawArgs)));
    const Win32::ProcessToken token(owner, Win32::c_tokenAssignPrimary | Win32::c_tokenDuplicate | Win32::c_tokenQuery);
    const Win32::ProcessToken primary(token, Win32::ProcessToken::DuplicateOp{});
    const Win32::ProcInfo started = Win32::CreateProcessInSession::CreateProcAsUser(primary, args, true);
    LogLuid(L"spawned app", started.ProcessId());
}

std::uint32_t NetAddr(const ObNet::HostAddr& addr) {
    in_addr a{};
    ::inet_pton(AF_INET, addr.address.host.c_str(), &a);
    return a.s_addr;
}

std::uint32_t NetPort(const ObNet::HostAddr& addr) { return htons(static_cast<std::uint16_t>(addr.port)); }

void OnConnection(const ObNet::HostAddr& local, const ObNet::HostAddr& remote, const std::optional<std::string>& exec) {
    try {
        // Our end is the caller's remote end: the 4-tuple is matched from the caller's side.
        const std::optional<Win32::TcpConnectionOwner> owner =
            Win32::FindTcpConnection(NetAddr(remote), NetPort(remote), NetAddr(local), NetPort(local));
        std::wstring result = L"can't find connection";
        pid_t pid = 0;
        if (owner) {
            pid = static_cast<pid_t>(owner->m_pid);
            const Win32::Process process(pid);
            result = fmt::format(L"'{}'({})", process.ModuleBaseNameImpl().value_or(L""), pid);
            LogLuid(L"socket", pid);
            if (const std::optional<pid_t> leader = WaitForSessionLeader(pid)) {
                const Win32::Process leaderProcess(*leader);
                Root().Add(ObLogV2::TagInfo(), L"Found {} (PID {})", leaderProcess.ModuleBaseNameImpl().value_or(L""), *leader);
                LogLuid(L"session leader", *leader);
            } else {
                Root().Add(ObLogV2::TagInfo(), "No session leader found");
            }
        }
        Root().Add(ObLogV2::TagInfo(), L"addr '{}' -> {}",
                   Utils::Utf8ToWide(fmt::format("local: {}; remote: {}", local.ToString(), remote.ToString())), result);
        if (pid != 0 && exec) SpawnInSession(pid, *exec);
    } catch (const std::exception& e) {
        Root().Add(ObLogV2::TagWarning(), L"Connection check failed: {}", Utils::ExceptionInfo(e).ToString());
    }
}

int WinServiceEntryTest(const Utils::ArgStringList& args) {
    // The application set-up (configuration, log directions) first: the log folder below
    // replaces the directions it made.
    const std::optional<std::string> exec = AppUtils::AppConfigInstance().GetRawValue("WinServiceExecEntry");
    AppUtils::SetupLogToFolder(Utils::ExeName::GetFolder() / "ServiceLogs");
    Root().Add(ObLogV2::TagInfo(), L"AppData: {}", Platform::GetLocalAppDataDir());
    Root().Add(ObLogV2::TagInfo(), L"UserHomeDir: {}", Platform::GetUserProfileDir());
    LogLuid(L"own", ::getpid());
    return ObWsTests::RunWebSocketEchoServer(
        args, [exec](const ObNet::HostAddr& local, const ObNet::HostAddr& remote) { OnConnection(local, remote, exec); });
}

const Utils::DelayInit::Functor g_entry = Utils::AppEntry::RegisterItem("WinServiceEntryTest", WinServiceEntryTest, true);

}  // namespace
