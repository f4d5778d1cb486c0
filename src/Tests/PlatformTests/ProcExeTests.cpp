// The run modes "ProcExeTest" and "ProcExeZombieTest": the process launch checked by hand.
// Each runs one test object on a worker message thread until the object stops it; all
// they report goes to the log.

#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "AppUtils/AppSetupInstance.h"
#include "ObLogV2/ObLogNodeV2.h"
#include "ObLogV2/ObLogRootV2.h"
#include "Platform/LinuxImpl/ToolHelp.h"
#include "Platform/ProcExec.h"
#include "Platform/Sleep.h"
#include "Utils/AppEntry.h"
#include "Utils/EnvVariables.h"
#include "Utils/ExeName.h"
#include "Utils/FileSystem.h"
#include "Utils/FmtCout.h"
#include "Utils/LexicalCastV2.h"
#include "Utils/StringUtils.h"
#include "iCore/MsgObject.h"
#include "iCore/MsgThread.h"
#include "iCore/ThreadRunnerFunc.h"

namespace Tests {

namespace {

constexpr int c_childRunMs = 20000;
constexpr int c_zombieChildRunMs = 10000;
constexpr int c_zombieParentRunMs = 15000;
constexpr std::uint32_t c_zombieLaunchGapMs = 100;
// How long the end of the zombie run waits for the reaper to take the children.
constexpr int c_reapWaitMs = 5000;

// Runs a T made from the parameters on the thread "WorkerThread" until the object stops
// that thread, which then destroys it.
template <class T, class TParams>
class X {
public:
    explicit X(const TParams& params)
        : m_runner(Profile(), [&params](iCore::MsgThread& thread) { new T(thread, params); }) {}

private:
    static iCore::ThreadRunnerFuncProfile Profile() {
        iCore::ThreadRunnerFuncProfile profile(iCore::RunnerDestructor::Wait, "WorkerThread");
        profile.m_priority = Platform::Thread::Priority::BelowNormal;
        return profile;
    }

    iCore::ThreadRunnerFunc m_runner;
};

Platform::EnvList CurrentEnvList() {
    const Utils::EnvVariables current = Utils::EnvVariables::Current();
    return Platform::EnvList(current.Entries().begin(), current.Entries().end());
}

std::vector<std::wstring> EntryArgs(const char* entry) { return {L"/entry", Utils::Utf8ToWide(entry), L"true"}; }

// "FirstArg: {}" and the parameter as a boolean (false when it is none).
bool FirstArgFlag(const Utils::ArgStringList& args) {
    ObLog::Root().Add(ObLogV2::TagInfo(), "FirstArg: {}", args.front());
    return LexicalCast<bool>(args.front(), false);
}

struct ChildProcParams {
    bool ownedByThread = true;
    bool addEntryArgs = false;
    bool isChild = false;
    std::wstring path;
    std::wstring* pLaunchError = nullptr;  // the system's reason when the launch failed
};

class ChildProc : public iCore::MsgObject {
public:
    ChildProc(iCore::MsgThread& thread, const ChildProcParams& params)
        : iCore::MsgObject(thread, ThreadOwned), m_log(ObLog::Root(), "ChildProc", ObLogV2::CtorMode::Unique,
                                                      ObLogV2::ChildrenDetach::Forbid) {
        if (params.isChild) {
            StopAfter(c_childRunMs, "Exit by stop flag");
            return;
        }
        const std::vector<std::wstring> args = params.addEntryArgs ? EntryArgs("ProcExeTest") : std::vector<std::wstring>();
        Platform::ProcExecResult res = Platform::StartProcExec(params.path, args, CurrentEnvList());
        if (!res.m_proc) {
            m_log.Add(ObLogV2::TagInfo(), "Couldn't launch child process");
            if (params.pLaunchError != nullptr) *params.pLaunchError = res.m_error;
            getMsgThread().Stop();
            return;
        }
        m_proc = res.m_proc;
        StopAfter(c_childRunMs, "Exit by timeout");
    }

private:
    void StopAfter(int delayMs, const char* text) {
        PostDelayed(
            [this, text] {
                m_log.Add(ObLogV2::TagInfo(), "{}", text);
                getMsgThread().Stop();
            },
            delayMs, false);
    }

    ObLogV2::Log m_log;
    boost::shared_ptr<Platform::IProcExec> m_proc;
};

struct ZmbProcParams {};

class ChildZmbProc : public iCore::MsgObject {
public:
    ChildZmbProc(iCore::MsgThread& thread, const ZmbProcParams&)
        : iCore::MsgObject(thread, ThreadOwned),
          m_log(ObLog::Root(), "ChildProc", ObLogV2::CtorMode::Unique, ObLogV2::ChildrenDetach::Forbid) {
        PostDelayed([this] { getMsgThread().Stop(); }, c_zombieChildRunMs, false);
    }

private:
    ObLogV2::Log m_log;
};

// Keeps the handles of its two children past their end, so that for a while it holds
// processes that have exited.
class ParentZmbProc : public iCore::MsgObject {
public:
    ParentZmbProc(iCore::MsgThread& thread, const ZmbProcParams&)
        : iCore::MsgObject(thread, ThreadOwned),
          m_log(ObLog::Root(), "ParentProc", ObLogV2::CtorMode::Unique, ObLogV2::ChildrenDetach::Forbid) {
        const std::wstring path = Utils::FsPathToWide(Utils::ExeName::Instance().GetExePath());
        for (int i = 0; i < 2; ++i) {
            Platform::ProcExecResult res = Platform::StartProcExec(path, EntryArgs("ProcExeZombieTest"), CurrentEnvList());
            if (!res.m_proc) {
                m_log.Add(ObLogV2::TagInfo(), "Couldn't launch child process");
                getMsgThread().Stop();
                return;
            }
            m_procs.push_back(res.m_proc);
            Platform::SleepMs(c_zombieLaunchGapMs);
        }
        PostDelayed([this] { getMsgThread().Stop(); }, c_zombieParentRunMs, false);
    }

private:
    ObLogV2::Log m_log;
    std::vector<boost::shared_ptr<Platform::IProcExec>> m_procs;
};

// The processes whose parent is this one, zombies included.
int CountOwnChildren() {
    try {
        Win32::ToolHelp::Snapshot snapshot(Win32::c_snapProcess, 0);
        const std::uint32_t self = static_cast<std::uint32_t>(::getpid());
        int count = 0;
        for (const Win32::ProcessEntry& entry : snapshot.GetProcessList()) {
            if (entry.m_parentProcessId == self) ++count;
        }
        return count;
    } catch (const Win32::ToolHelpException&) {
        return -1;
    }
}

// The children end on their own and the dropped handles hand them to the reaper; give it
// a bounded moment.
int WaitForNoChildren() {
    int left = CountOwnChildren();
    for (int waited = 0; left > 0 && waited < c_reapWaitMs; waited += 50) {
        Platform::SleepMs(50);
        left = CountOwnChildren();
    }
    return left;
}

// A program path that cannot be launched is a usage error: one line on the console.
int PathError(const std::string& text) {
    Utils::FmtCout::Instance().Write("ProcExeTest: " + text);
    return 1;
}

int ProcExeTest(const Utils::ArgStringList& args) {
    static_cast<void>(AppUtils::AppSetupInstance());
    ChildProcParams params;
    bool useOwnPath = true;
    if (!args.empty()) {
        params.isChild = FirstArgFlag(args);
        if (!params.isChild) {
            params.path = Utils::Utf8ToWide(args.front());
            // The conversion drops bytes that are not UTF-8: the rest may name another program.
            if (Utils::WideToUtf8(params.path) != args.front()) return PathError("the program path is not UTF-8 text");
            useOwnPath = false;
        }
    }
    if (useOwnPath) {
        params.path = Utils::FsPathToWide(Utils::ExeName::Instance().GetExePath());
        params.addEntryArgs = true;
    }
    const std::string quoted = "\"" + Utils::WideToUtf8(params.path) + "\"";
    if (params.path.empty() || !Utils::PathExists(Utils::ToFsPath(params.path))) {
        ObLog::Root().Add(ObLogV2::TagInfo(), L"Exit because path is incorrect: {}", params.path);
        return PathError("can't start " + quoted + ": no such file");
    }
    std::error_code ec;
    if (!std::filesystem::is_regular_file(Utils::ToFsPath(params.path), ec)) {
        ObLog::Root().Add(ObLogV2::TagInfo(), L"Exit because path is incorrect: {}", params.path);
        return PathError("can't start " + quoted + ": not a regular file");
    }
    std::wstring launchError;
    params.pLaunchError = &launchError;
    { X<ChildProc, ChildProcParams> run(params); }
    if (!launchError.empty()) return PathError("can't start " + quoted + ": " + Utils::WideToUtf8(launchError));
    return 0;
}

int ProcExeZombieTest(const Utils::ArgStringList& args) {
    static_cast<void>(AppUtils::AppSetupInstance());
    const bool child = !args.empty() && FirstArgFlag(args);
    if (child) {
        X<ChildZmbProc, ZmbProcParams> run{ZmbProcParams{}};
        return 0;
    }
    { X<ParentZmbProc, ZmbProcParams> run{ZmbProcParams{}}; }
    ObLog::Root().Add(ObLogV2::TagInfo(), "Child processes left: {}", WaitForNoChildren());
    return 0;
}

const Utils::DelayInit::Functor g_procExeTest = Utils::AppEntry::RegisterItem("ProcExeTest", ProcExeTest, true);
const Utils::DelayInit::Functor g_procExeZombieTest =
    Utils::AppEntry::RegisterItem("ProcExeZombieTest", ProcExeZombieTest, true);

}  // namespace

}  // namespace Tests
