/*
 * Checks how the data, profile and temporary folders are chosen from environment variables and the
 * account's home, and how a file is handed to an opener program. Most folder tests pass in a
 * made-up FolderEnvironment, so the process's real variables play no part; one sets the real
 * variables to reach the public functions. The opener tests share a fixture that writes small
 * shell scripts as openers and collects the debug log lines, so that both the outcome and its
 * logging can be compared.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Platform/ShellFolders.h"
#include "Support/ScopedEnv.h"
#include "Support/TempDir.h"
#include "Utils/DebugLogFile.h"
#include "Utils/FileSystem.h"

namespace fs = std::filesystem;

namespace {

using Platform::details::FolderEnvironment;

// Both lookups hold their own copies, so the result may outlive the arguments. A name missing from
// the map reads as unset (nullopt), which differs from a variable set to an empty string; the
// temporary folder tests use both.
FolderEnvironment Env(std::map<std::string, std::string> vars, std::string accountHome = {}) {
    FolderEnvironment env;
    env.m_getenv = [vars](const char* name) -> std::optional<std::string> {
        const auto it = vars.find(name);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
    env.m_accountHome = [accountHome] { return accountHome; };
    return env;
}

// Uses lstat, so a link is looked at itself and not its target. The mask keeps the permission,
// set-id and sticky bits and drops the file type; a failed lstat is recorded and gives 0.
unsigned Mode(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST(ShellFolders, PerUserDataFolder) {
    struct Case {
        std::map<std::string, std::string> vars;
        std::string accountHome;
        fs::path expected;
    };
    // The order of choice: an absolute XDG_DATA_HOME, then .local/share under an absolute HOME,
    // then under the account's home, else an empty path. Relative or empty values are passed over,
    // and a trailing slash is dropped, so "/data/me/" gives "/data/me".
    const Case cases[] = {
        {{{"XDG_DATA_HOME", "/data/me/"}, {"HOME", "/home/me"}}, "/home/acct", "/data/me"},
        {{{"XDG_DATA_HOME", "relative"}, {"HOME", "/home/me"}}, "/home/acct", "/home/me/.local/share"},
        {{{"XDG_DATA_HOME", ""}, {"HOME", "/home/me/"}}, "", "/home/me/.local/share"},
        {{{"HOME", "not/absolute"}}, "/home/acct", "/home/acct/.local/share"},
        {{}, "/home/acct", "/home/acct/.local/share"},
        {{}, "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(Platform::details::LocalAppDataDir(Env(c.vars, c.accountHome)), c.expected) << c.expected;
    EXPECT_EQ(Platform::details::UserProfileDir(Env({{"HOME", "/home/me/"}})), "/home/me");
    EXPECT_EQ(Platform::details::UserProfileDir(Env({}, "/root")), "/root");
    EXPECT_EQ(Platform::details::UserProfileDir(Env({})), "");
}

TEST(ShellFolders, RootGetsAPrivateFolderInsteadOfItsHome) {
    Testing::TempDir dir;
    // Both variables hold usable absolute paths, so a result other than /data/root can only come
    // from m_root.
    FolderEnvironment env = Env({{"XDG_DATA_HOME", "/data/root"}, {"HOME", "/root"}});
    env.m_root = true;
    env.m_rootDataDir = dir / "velorin-vdi";
    EXPECT_EQ(Platform::details::LocalAppDataDir(env), dir / "velorin-vdi");
    EXPECT_TRUE(fs::is_directory(dir / "velorin-vdi"));
    EXPECT_EQ(Mode(dir / "velorin-vdi"), 0700u);

    env.m_rootDataDir = dir / "missing" / "velorin-vdi";  // its parent is not made
    EXPECT_EQ(Platform::details::LocalAppDataDir(env), fs::path());
}

TEST(ShellFolders, PrivateFolderChecks) {
    Testing::TempDir dir;
    EXPECT_TRUE(Platform::details::EnsurePrivateDir(dir / "new"));
    EXPECT_EQ(Mode(dir / "new"), 0700u);

    // A folder of ours that is too open is accepted and narrowed to 0700. The chmod sets 0755
    // whatever the umask made of the new folder.
    fs::create_directory(dir / "wide");
    ::chmod((dir / "wide").c_str(), 0755);
    EXPECT_TRUE(Platform::details::EnsurePrivateDir(dir / "wide"));
    EXPECT_EQ(Mode(dir / "wide"), 0700u);

    // The link is refused although its target has just passed the same check.
    fs::create_directory_symlink(dir / "new", dir / "link");
    EXPECT_FALSE(Platform::details::EnsurePrivateDir(dir / "link"));
    dir.WriteFile("file", "x");
    EXPECT_FALSE(Platform::details::EnsurePrivateDir(dir / "file"));

    // Giving a folder to another account takes root, so this case runs only there.
    if (::geteuid() == 0) {
        fs::create_directory(dir / "foreign");
        ASSERT_EQ(::chown((dir / "foreign").c_str(), 12345, 12345), 0);
        EXPECT_FALSE(Platform::details::EnsurePrivateDir(dir / "foreign"));
    }
}

TEST(ShellFolders, TemporaryFolder) {
    Testing::TempDir dir;
    const std::string data = (dir / "data").native();
    fs::create_directory(data);

    EXPECT_EQ(Platform::details::TempDir(Env({{"TMPDIR", dir.Path().native() + "/"}})), dir.Path());
    EXPECT_EQ(Platform::details::TempDir(Env({})), "/tmp");
    // An empty TMPDIR counts as unset and gives /tmp; a relative or missing folder, as below,
    // leads to the data folder instead.
    EXPECT_EQ(Platform::details::TempDir(Env({{"TMPDIR", ""}})), "/tmp");

    // An unusable TMPDIR: the "Temp" folder inside the data folder, made when missing.
    const auto missingTmp = Env({{"TMPDIR", (dir / "missing").native()}, {"XDG_DATA_HOME", data}});
    EXPECT_EQ(Platform::details::TempDir(missingTmp), dir / "data" / "Temp");
    EXPECT_TRUE(fs::is_directory(dir / "data" / "Temp"));
    EXPECT_EQ(Platform::details::TempDir(Env({{"TMPDIR", "relative"}, {"XDG_DATA_HOME", data}})), dir / "data" / "Temp");
    // With the same variables TempDir would give /tmp, as TMPDIR is unset; LocalTempDir goes to
    // the data folder.
    EXPECT_EQ(Platform::details::LocalTempDir(Env({{"XDG_DATA_HOME", data}})), dir / "data" / "Temp");

    // ... and nothing when the data folder does not exist either.
    const auto nothing = Env({{"TMPDIR", (dir / "missing").native()}, {"XDG_DATA_HOME", (dir / "nodata").native()}});
    EXPECT_EQ(Platform::details::TempDir(nothing), fs::path());
    EXPECT_FALSE(fs::exists(dir / "nodata"));
}

TEST(ShellFolders, ProcessFoldersFollowTheEnvironment) {
    Testing::TempDir dir;
    const Testing::ScopedEnv tmp("TMPDIR", dir.Path());
    const Testing::ScopedEnv home("HOME", "/home/someone");
    const Testing::ScopedEnv data("XDG_DATA_HOME", dir / "data");
    EXPECT_EQ(Platform::GetTempDir(), Utils::FsPathToWide(dir.Path()));
    EXPECT_EQ(Platform::GetUserProfileDir(), L"/home/someone");
    // Root gets its private folder whatever XDG_DATA_HOME says, so this holds for other accounts
    // only.
    if (::geteuid() != 0) {
        EXPECT_EQ(Platform::GetLocalAppDataDir(), Utils::FsPathToWide(dir / "data"));
    }
}

class ShellOpen : public testing::Test {
protected:
    void SetUp() override {
        Utils::DebugLogFile::SetRedirect([this](const std::wstring& line) { m_debugLog.push_back(line); });
        fs::create_directory(m_dir / "docs");
        m_file = m_dir.WriteFile("docs/report.txt", "text");
    }
    void TearDown() override {
        // The redirect set in SetUp captures this fixture, so it must be replaced before the
        // fixture is destroyed.
        Utils::DebugLogFile::SetRedirect([](const std::wstring&) {});
    }

    // An opener that records its folder and argument, then ends with the given code.
    fs::path Opener(int exitCode) {
        // The exit code is part of the file's name: Opener(3) writes opener3, the name the
        // expected error text quotes.
        const fs::path opener = m_dir.WriteFile("opener" + std::to_string(exitCode),
                                                "#!/bin/sh\necho \"$PWD|$#|$1\" > \"" + (m_dir / "opened").native() +
                                                    "\"\nexit " + std::to_string(exitCode) + "\n");
        fs::permissions(opener, fs::perms::owner_all);
        return opener;
    }

    Testing::TempDir m_dir;
    fs::path m_file;
    std::vector<std::wstring> m_debugLog;
};

TEST_F(ShellOpen, StartsTheOpenerInTheFilesFolder) {
    std::wstring error = L"untouched";
    EXPECT_TRUE(Platform::details::ShellOpenWith(Opener(0), Utils::FsPathToWide(m_file), L"", &error, std::chrono::seconds(30)));
    EXPECT_EQ(error, L"untouched");
    // The script wrote its working folder, its argument count and its first argument: the count of
    // 1 shows that empty parameters add no argument.
    EXPECT_EQ(Testing::ReadBytes(m_dir / "opened"), (m_dir / "docs").native() + "|1|" + m_file.native() + "\n");
    EXPECT_TRUE(m_debugLog.empty());
}

TEST_F(ShellOpen, FailuresAreReportedAndLogged) {
    struct Case {
        fs::path opener;
        std::wstring file;
        std::wstring parameters;
        std::wstring reason;
    };
    const fs::path failing = Opener(3);
    // The first three cases share an opener that exits with 3, so a different reason shows that
    // the missing file or the parameters were reported instead of that code.
    const Case cases[] = {
        {failing, Utils::FsPathToWide(m_file), L"", L"opener3 exited with code 3"},
        {failing, Utils::FsPathToWide(m_dir / "missing.txt"), L"", L"No such file or directory"},
        {failing, Utils::FsPathToWide(m_file), L"--new-window", L"parameters cannot be passed through xdg-open"},
        {m_dir / "no-opener", Utils::FsPathToWide(m_file), L"", Utils::FsPathToWide(m_dir / "no-opener") + L": No such file or directory"},
    };
    for (const auto& c : cases) {
        // The second call of the previous round, made without an error string, may have logged
        // too; the comparison below expects exactly one line.
        m_debugLog.clear();
        std::wstring error;
        EXPECT_FALSE(Platform::details::ShellOpenWith(c.opener, c.file, c.parameters, &error, std::chrono::seconds(30)));
        EXPECT_EQ(error, c.reason);
        EXPECT_EQ(m_debugLog, std::vector<std::wstring>{L"ShellExecuteExW completed with error: " + c.reason});
        EXPECT_FALSE(Platform::details::ShellOpenWith(c.opener, c.file, c.parameters, nullptr, std::chrono::seconds(30)));
    }
}

TEST_F(ShellOpen, AnOpenerStillRunningAfterTheWindowCountsAsStarted) {
    // Says it started, then runs while the hold file exists (at most 30 s), like a viewer
    // that stays open.
    const fs::path hold = m_dir.WriteFile("hold", "");
    const fs::path started = m_dir / "started";
    ASSERT_EQ(::mkfifo(started.c_str(), 0600), 0);
    // The reading end is opened before the script starts, without blocking: a FIFO opened for
    // writing waits until there is a reader, so the script's echo would hang otherwise.
    const int startedFd = ::open(started.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(startedFd, 0);
    const fs::path opener = m_dir.WriteFile("slow", "#!/bin/sh\necho up > \"" + started.native() + "\"\ni=0\nwhile [ -e \"" +
                                                        hold.native() + "\" ] && [ $i -lt 3000 ]; do sleep 0.01; i=$((i+1)); done\n");
    fs::permissions(opener, fs::perms::owner_all);
    // The hold file keeps the script from finishing, so the 1 ms window runs out first and the
    // call must still report success.
    EXPECT_TRUE(Platform::details::ShellOpenWith(opener, Utils::FsPathToWide(m_file), L"", nullptr, std::chrono::milliseconds(1)));
    // The call may return before the script has got as far as its echo, so this waits up to 30
    // seconds for a sign that it really ran.
    pollfd pfd{startedFd, POLLIN, 0};
    EXPECT_EQ(::poll(&pfd, 1, 30000), 1);
    ::close(startedFd);
    // Ends the script's loop, which would otherwise go on for its 3000 rounds of 0.01 s.
    fs::remove(hold);
}

}  // namespace
