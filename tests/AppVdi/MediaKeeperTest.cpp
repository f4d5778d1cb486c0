/*
 * Runs the media keeper, JsMediaHandle, against small system programs such as /bin/true,
 * /bin/sleep and /bin/sh, and compares its log lines, state reports and error calls with what each
 * program's life should produce. KeeperRun makes and destroys the keeper on a message thread of
 * its own, while the test body stays on the test's thread. The keeper's error callback stores the
 * text and then opens a latch, so a test starts the keeper, waits for the latch and only then
 * reads states and errors. The relaunch policy is tested apart from this, with a clock the test
 * sets by hand.
 */
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "AppVdi/Client/JsMediaHandle.h"
#include "AppVdi/Client/RelaunchPolicy.h"
#include "AppVdi/Client/VeDezavuzu.h"
#include "ObLogV2/LogCapture.h"
#include "ObLogV2/ObLogRootV2.h"
#include "Support/Latch.h"
#include "Support/ScopedEnv.h"
#include "Support/TempDir.h"
#include "Utils/EnumNames.h"
#include "Utils/StringUtils.h"
#include "iCore/MsgThreadFn.h"
#include "iCore/ThreadRunnerFunc.h"

namespace {

using namespace AppVdi::Client;
using namespace std::chrono_literals;

// A keeper on a message thread of its own, with what it reports.
class KeeperRun {
public:
    // The thread's start function stores the message thread that Thread() dereferences, so every
    // later call that hops to the keeper's thread depends on it having run.
    KeeperRun()
        : m_thread(iCore::ThreadRunnerFuncProfile(iCore::RunnerDestructor::Stop, "Keeper"),
                   [this](iCore::MsgThread& t) { m_msgThread = &t; }) {}
    // The keeper has to go on its own thread while that thread still runs, hence before the
    // members are destroyed. A test that has already called Destroy loses nothing, as resetting an
    // empty pointer does nothing.
    ~KeeperRun() { Destroy(); }

    // Blocks until the keeper is made, so m_pid is written before the test's thread reads it and
    // needs no lock. The error callback holds this object's address, which is why the keeper must
    // never outlive it.
    void Start(const JsMediaSettings& settings, int port = 10120) {
        iCore::MsgThreadFnBlocked(Thread(), [&] {
            JsMediaHandleParams params{m_captured.R(), port, [this](const std::wstring& e) { OnError(e); }, settings};
            m_keeper = std::make_unique<JsMediaHandle>(params);
            m_pid = m_keeper->Launcher().Pid();
        });
    }
    void Destroy() {
        iCore::MsgThreadFnBlocked(Thread(), [&] { m_keeper.reset(); });
    }

    // The launcher's state reports (the "State: " lines) and the keeper's error calls.
    std::vector<std::string> States() {
        std::vector<std::string> out;
        for (const std::string& line : Lines("Info")) {
            // The marker is 8 characters long, so a line ending in "|State: Running" yields
            // "Running"; Info lines without the marker are skipped.
            const auto at = line.find("|State: ");
            if (at != std::string::npos) out.push_back(line.substr(at + 8));
        }
        return out;
    }
    // Returns a copy taken under the lock, because OnError may be adding to the list from another
    // thread.
    std::vector<std::wstring> Errors() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_errors;
    }
    std::vector<std::string> Lines(const std::string& tag) {
        std::vector<std::string> out;
        // The capture is read on the keeper's thread, so the reading cannot overlap with what the
        // keeper logs from there. It outlives the keeper, so lines can still be asked for after
        // Destroy.
        iCore::MsgThreadFnBlocked(Thread(), [&] { out = m_captured.Lines(tag); });
        return out;
    }
    bool HasLine(const std::string& tag, const std::string& text) {
        const auto lines = Lines(tag);
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }
    Testing::Latch& ErrorCalled() { return m_errorCalled; }
    std::uint32_t Pid() const { return m_pid; }

private:
    iCore::MsgThread& Thread() { return *m_msgThread; }
    void OnError(const std::wstring& e) {
        {
            // The text is stored before the latch opens, so a test that wakes from Wait() finds it
            // in Errors(). The lock is released first, so the woken thread does not run into it.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_errors.push_back(e);
        }
        m_errorCalled.Open();
    }

    LogTesting::CapturedRoot m_captured;
    std::mutex m_mutex;
    std::vector<std::wstring> m_errors;
    Testing::Latch m_errorCalled;
    std::unique_ptr<JsMediaHandle> m_keeper;
    std::uint32_t m_pid = 0;
    iCore::MsgThread* m_msgThread = nullptr;
    // Declared last, so that it is built after the members its start function and the keeper use,
    // and destroyed before them. Were m_msgThread declared after it, that member's nullptr
    // initialiser would wipe the stored pointer.
    iCore::ThreadRunnerFunc m_thread;
};

// Sets only the program and its argument template; a test that needs a log folder or an
// application path adds it to the result.
JsMediaSettings Settings(const std::wstring& exe, const std::string& jsArgs) {
    JsMediaSettings s;
    s.m_launch.m_exe = exe;
    s.m_launch.m_jsArgs = jsArgs;
    return s;
}

TEST(MediaKeeper, AProcessThatEndsAtOnceGoesStartingThenNotRunningWithOneErrorCall) {
    Testing::TempDir logs;
    for (int i = 0; i < 12; ++i) logs.WriteFile("js" + std::to_string(i) + ".log", "x");
    JsMediaSettings settings = Settings(L"/bin/true", "");
    settings.m_logFolder = logs.Path();
    KeeperRun run;
    run.Start(settings);
    ASSERT_TRUE(run.ErrorCalled().Wait());
    EXPECT_EQ(run.States(), (std::vector<std::string>{"Starting", "NotRunning"}));
    EXPECT_EQ(run.Errors(), std::vector<std::wstring>{L"the media process ended (exit code 0)"});
    EXPECT_TRUE(run.HasLine("Warning", "VeDezavuzu process has been shutdown"));
    EXPECT_TRUE(run.HasLine("Info", "Clean path '" + logs.Path().string() + "' result: 2"));
    EXPECT_TRUE(run.HasLine("Info", "Process started, pid: "));
}

// The media log folder as shipped ("../JsLog") is made by nothing but a media process that
// logs: a keeper that finds none, or has none configured, says so and warns of nothing.
TEST(MediaKeeper, AMediaLogFolderThatIsNotThereIsNothingToClean) {
    Testing::TempDir dir;
    // Two ways to have no folder: a path inside an empty temporary directory, and an empty path as
    // when none is configured.
    for (const std::filesystem::path& folder : {dir.Path() / "JsLog", std::filesystem::path()}) {
        SCOPED_TRACE(folder.string());
        // The cleaner writes to the process's root.
        const auto global = std::make_shared<LogTesting::CaptureFormatter>();
        ObLog::Instance().ChangeDirections([&](ObLogV2::LogDirections& dirs) {
            dirs.Clear();
            dirs.Add({"capture", global, std::make_shared<LogTesting::CaptureDevice>()});
        });
        JsMediaSettings settings = Settings(L"/bin/true", "");
        settings.m_logFolder = folder;
        KeeperRun run;
        run.Start(settings);
        ASSERT_TRUE(run.ErrorCalled().Wait());
        EXPECT_TRUE(run.HasLine("Info", "Clean path '" + folder.string() + "': no such folder, nothing to clean"));
        std::vector<std::string> warnings;
        // Reading the records and taking the capture off the root happen in one change, so the
        // second pass starts with a capture of its own and later tests do not write into this one.
        ObLog::Instance().ChangeDirections([&](ObLogV2::LogDirections& dirs) {
            for (const ObLogV2::LogRecord& record : global->m_records) {
                if (record.m_tag == "Warning") warnings.push_back(Utils::WideToUtf8(record.Text()));
            }
            dirs.Clear();
        });
        EXPECT_EQ(warnings, std::vector<std::string>{});
        // The keeper must not create the missing folder as a side effect of looking for it.
        EXPECT_FALSE(std::filesystem::exists(dir.Path() / "JsLog"));
    }
}

// One second of sleep is long enough for the Running report, and the end of the process then makes
// the error call that the test waits for.
TEST(MediaKeeper, AProcessThatLivesOnIsReportedRunning) {
    KeeperRun run;
    run.Start(Settings(L"/bin/sleep", "1"));
    ASSERT_TRUE(run.ErrorCalled().Wait());
    EXPECT_EQ(run.States(), (std::vector<std::string>{"Starting", "Running", "NotRunning"}));
    EXPECT_EQ(run.Errors().size(), 1u);
}

// The owner's reason (and the console's, when it ends the job) says how the process ended,
// in this product's words: an exit code, or 128 + the signal that killed it.
TEST(MediaKeeper, TheErrorSaysHowTheProcessEnded) {
    struct Case {
        std::wstring script;
        std::wstring error;
    };
    // The last script kills its own shell with signal 9, so the code expected is 128 + 9 = 137.
    const std::vector<Case> cases = {
        {L"exit 0", L"the media process ended (exit code 0)"},
        {L"exit 7", L"the media process ended (exit code 7)"},
        {L"kill -9 $$", L"the media process ended (exit code 137)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utils::WideToUtf8(c.script));
        // {0} is filled with m_appPath, so the whole script reaches the shell as the one argument
        // after -c, blanks included.
        JsMediaSettings settings = Settings(L"/bin/sh", "-c {0}");
        settings.m_appPath = c.script;
        KeeperRun run;
        run.Start(settings);
        ASSERT_TRUE(run.ErrorCalled().Wait());
        EXPECT_EQ(run.Errors(), std::vector<std::wstring>{c.error});
    }
}

TEST(MediaKeeper, AnEndWhoseCodeIsNotKnownIsToldWithoutOne) {
    EXPECT_EQ(JsMediaHandle::EndedText(std::nullopt), L"the media process ended");
    EXPECT_EQ(JsMediaHandle::EndedText(3), L"the media process ended (exit code 3)");
}

// A process that cannot start is an error of its own: once, with the path and its key, so
// that the owner ends or relaunches instead of waiting for nothing.
TEST(MediaKeeper, AFailedStartIsReportedOnceWithItsReason) {
    struct Case {
        std::string name;
        JsMediaSettings settings;
        std::string tag;
        std::string line;
        std::wstring error;
    };
    const std::vector<Case> cases = {
        {"a missing executable", Settings(L"/nonexistent/velorin-media", "{}"), "Warning",
         "Unable to find VeDezavuzu executable: /nonexistent/velorin-media",
         L"the media executable '/nonexistent/velorin-media' (VelVdiJsExe) does not exist"},
        {"no executable configured", Settings(L"", "{}"), "Warning", "Unable to find VeDezavuzu executable: ",
         L"the media executable '' (VelVdiJsExe) does not exist"},
        {"a template that cannot be filled", Settings(L"/bin/true", "{9}"), "Error",
         "Configuration key 'VelVdiJsArgs': bad launch template '{9}'",
         L"the media executable '/bin/true' (VelVdiJsExe) is not started: Configuration key 'VelVdiJsArgs': "
         L"bad launch template '{9}'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeeperRun run;
        run.Start(c.settings);
        ASSERT_TRUE(run.ErrorCalled().Wait());
        EXPECT_TRUE(run.HasLine(c.tag, c.line));
        ASSERT_EQ(run.Errors().size(), 1u);
        // Only the beginning is compared, as the keeper's text may go on after the expected part.
        EXPECT_EQ(run.Errors().front().substr(0, c.error.size()), c.error);
        // Destroying a keeper whose process never started logs the warning below but adds neither
        // a state nor a second error: the count stays at 1.
        run.Destroy();
        EXPECT_TRUE(run.HasLine("Warning", "Process already terminated"));
        EXPECT_TRUE(run.States().empty());
        EXPECT_EQ(run.Errors().size(), 1u);
    }
}

TEST(MediaKeeper, TheChildGetsItsArgumentsAndTheUpdatedEnvironment) {
    Testing::TempDir dir;
    const Testing::ScopedEnv libPath("LD_LIBRARY_PATH", std::string("/opt/velorin/lib"));
    const Testing::ScopedEnv probe("VDI_KEEPER_PROBE", std::string("seen"));
    const std::string out = (dir / "child.txt").string();
    // The shell takes the first argument after the -c script as $0, so the port given for {2}
    // comes back as the third printed field, here 4321.
    JsMediaSettings settings = Settings(L"/bin/sh", "-c {0} {2}");
    settings.m_appPath = Utils::Utf8ToWide("printf '%s|%s|%s' \"$LD_LIBRARY_PATH\" \"$VDI_KEEPER_PROBE\" \"$0\" > '" + out + "'");
    KeeperRun run;
    run.Start(settings, 4321);
    // The error call comes when the shell has ended, so the output file is complete by the time it
    // is read.
    ASSERT_TRUE(run.ErrorCalled().Wait());
    std::ifstream file(out);
    std::stringstream text;
    text << file.rdbuf();
    // The executable's folder is added as the system names it (/bin may be a link).
    const std::string exeFolder = std::filesystem::canonical("/bin/sh").parent_path().string();
    EXPECT_EQ(text.str(), "/opt/velorin/lib:" + exeFolder + "|seen|4321");
    EXPECT_TRUE(run.HasLine("Info", "'LD_LIBRARY_PATH' was '/opt/velorin/lib'"));
    EXPECT_TRUE(run.HasLine("Info", "'LD_LIBRARY_PATH' is /opt/velorin/lib:" + exeFolder));
}

TEST(MediaKeeper, DestroyingItLeavesARunningProcessAlone) {
    KeeperRun run;
    run.Start(Settings(L"/bin/sleep", "1"));
    ASSERT_NE(run.Pid(), 0u);
    run.Destroy();
    // Signal 0 delivers nothing and only asks whether the pid exists. The sleep is left to end by
    // itself.
    EXPECT_EQ(::kill(static_cast<pid_t>(run.Pid()), 0), 0);
    EXPECT_FALSE(run.HasLine("Warning", "Process already terminated"));
    EXPECT_FALSE(run.ErrorCalled().IsOpen());
}

// The gap must be longer than 15000 ms, and every error restarts it, even one that was refused a
// relaunch. With errors at 0, 10000, 20000 and 40000 ms, the third is 20000 ms after the last
// relaunch but only 10000 ms after the last error, so it is refused; the fourth follows a gap of
// 20000 ms and is granted.
TEST(RelaunchPolicy, AnErrorRelaunchesWhenNoneCameInTheLast15Seconds) {
    struct Case {
        std::string name;
        std::vector<std::chrono::milliseconds> errorsAt;
        std::vector<bool> relaunch;
    };
    const std::vector<Case> cases = {
        {"none before", {0ms}, {true}},
        {"10 s after the first", {0ms, 10000ms}, {true, false}},
        {"exactly 15000 ms after", {0ms, 15000ms}, {true, false}},
        {"15001 ms after", {0ms, 15001ms}, {true, true}},
        {"20 s after", {0ms, 20000ms}, {true, true}},
        {"counted from the last error, relaunched or not", {0ms, 10000ms, 20000ms, 40000ms}, {true, false, false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = std::chrono::steady_clock::now();
        std::chrono::milliseconds now{0};
        // The policy reads the time through this function, which sees each new value of now, so no
        // case has to wait in real time.
        RelaunchPolicy policy([&] { return start + now; });
        std::vector<bool> got;
        for (const auto at : c.errorsAt) {
            now = at;
            got.push_back(policy.OnError());
        }
        EXPECT_EQ(got, c.relaunch);
    }
}

}  // namespace
