#include "Platform/ProcExec.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <boost/make_shared.hpp>
#include <cerrno>
#include <mutex>

#include "ESS/AssertElse.h"
#include "Platform/LinuxImpl/ChildReaper.h"
#include "Platform/LinuxImpl/LastError.h"
#include "Platform/LinuxImpl/Pidfd.h"
#include "Platform/LinuxImpl/PollWait.h"
#include "Platform/LinuxImpl/ProcAppArgs.h"
#include "Platform/LinuxImpl/ProcInfo.h"
#include "Utils/StringUtils.h"

namespace Platform {

namespace {

class ProcExec : public IProcExec {
public:
    explicit ProcExec(Win32::ProcInfo&& pi) {
        ESS_ASSERT_ELSE(pi.ProcessHandle() >= 0, "a child without a process descriptor");
        m_pidfd = pi.Release();
    }

    // The child lives on; it is reaped when it ends.
    ~ProcExec() override { Win32::details::ReapWhenEnded(m_pidfd); }

    bool Wait(std::uint32_t timeoutMs) override {
        pollfd p{m_pidfd, POLLIN, 0};
        if (Win32::details::PollFor(&p, 1, timeoutMs) <= 0) return false;
        std::lock_guard<std::mutex> lock(m_lock);
        // The child has ended: reap it now rather than leave a zombie behind.
        static_cast<void>(Win32::details::TryReap(m_pidfd));
        return true;
    }

    std::wstring Terminate() override {
        if (Win32::details::PidfdSendSignal(m_pidfd, SIGKILL) == 0) return {};
        return Win32::FormatSystemMessage(static_cast<std::uint32_t>(errno));
    }

private:
    std::mutex m_lock;
    int m_pidfd = -1;
};

ProcExecResult Failed(int code) {
    ProcExecResult result;
    result.m_error = Win32::FormatSystemMessage(static_cast<std::uint32_t>(code));
    return result;
}

// The spawn settings: default signal handling and an empty signal mask in the child (the
// parent may block signals it reads through a descriptor), and no descriptor inherited
// beyond the standard streams.
class SpawnSettings {
public:
    SpawnSettings() {
        ::posix_spawnattr_init(&m_attr);
        ::posix_spawn_file_actions_init(&m_actions);
        sigset_t none;
        sigset_t all;
        ::sigemptyset(&none);
        ::sigfillset(&all);
        ::posix_spawnattr_setsigmask(&m_attr, &none);
        ::posix_spawnattr_setsigdefault(&m_attr, &all);
        ::posix_spawnattr_setflags(&m_attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        ::posix_spawn_file_actions_addclosefrom_np(&m_actions, 3);
    }
    ~SpawnSettings() {
        ::posix_spawn_file_actions_destroy(&m_actions);
        ::posix_spawnattr_destroy(&m_attr);
    }
    SpawnSettings(const SpawnSettings&) = delete;
    SpawnSettings& operator=(const SpawnSettings&) = delete;

    const posix_spawnattr_t* Attr() const { return &m_attr; }
    const posix_spawn_file_actions_t* Actions() const { return &m_actions; }

private:
    posix_spawnattr_t m_attr;
    posix_spawn_file_actions_t m_actions;
};

}  // namespace

ProcExecResult StartProcExec(const std::wstring& app, const std::vector<std::wstring>& args, EnvList env) {
    const Win32::ProcAppArgs appArgs(app, args);
    Win32::ProcAppArgs::ArgsTempWrapper argv(appArgs);

    std::vector<std::string> block;
    block.reserve(env.size());
    for (const auto& [name, value] : env) {
        block.push_back(name + "=" + value);
        if (block.back().find('\0') != std::string::npos) return Failed(EINVAL);
    }
    std::vector<char*> envp;
    envp.reserve(block.size() + 1);
    for (std::string& entry : block) envp.push_back(entry.data());
    envp.push_back(nullptr);
    if (!argv.Valid()) return Failed(EINVAL);

    const SpawnSettings settings;
    pid_t pid = 0;
    const std::string path = Utils::WideToUtf8(appArgs.App());
    if (const int rc = ::posix_spawn(&pid, path.c_str(), settings.Actions(), settings.Attr(), argv.Argv(), envp.data()); rc != 0) {
        return Failed(rc);
    }
    const int pidfd = Win32::details::PidfdOpen(pid);
    if (pidfd < 0) {
        // Without a descriptor the child could be neither waited for nor ended safely.
        const int code = errno;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return Failed(code);
    }
    ProcExecResult result;
    result.m_proc = CreateProcExec(Win32::ProcInfo(pidfd, pid));
    result.m_pid = static_cast<std::uint32_t>(pid);
    return result;
}

boost::shared_ptr<IProcExec> CreateProcExec(Win32::ProcInfo&& pi) { return boost::make_shared<ProcExec>(std::move(pi)); }

}  // namespace Platform
