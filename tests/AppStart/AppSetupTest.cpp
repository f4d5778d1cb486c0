// The application set-up as a user meets it: the probe (AppSetupProbe.cpp) runs from a
// folder of its own with a home of its own, and the tests look at what it leaves there.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "ObLogV2/Output/LogEncFileOutputV2.h"
#include "ObLogV2/Output/LogFileKey.h"
#include "ProbeRunner.h"
#include "Support/TempDir.h"
#include "Support/UdpReceiver.h"

namespace {

namespace fs = std::filesystem;
using Testing::ProbeFolder;
using Testing::ProbeResult;

// Two groups of six digits, the pid and an optional counter in brackets, as in
// "log_260101_120000_pid4000000000.log". The cleaner tests rely on names such as "old_100.log" not
// matching it.
const std::string c_logNameRx = R"(log_\d{6}_\d{6}_pid\d+(\(\d+\))?\.log)";
// The UTF-8 byte order mark, expected at the start of plain logs, the abnormal-exit record and the
// start-up report.
const std::string c_bom = "\xEF\xBB\xBF";
const std::string c_csvHeader = "time|thread|path|tag|data";

// The one log file in the folder.
fs::path OneLogFile(const fs::path& folder) {
    // EXPECT rather than ASSERT, which needs a function returning void. With no match the caller
    // gets an empty path, with several the first one; the failure is recorded in both cases.
    const std::vector<fs::path> files = ProbeFolder::FilesMatching(folder, c_logNameRx);
    EXPECT_EQ(files.size(), 1u) << folder;
    return files.empty() ? fs::path() : files.front();
}

// The decoded copy lies beside the log only while it is read, so a later call for the same folder,
// perhaps with another key, does not meet an old result.
std::string Decrypted(const fs::path& file, std::uint32_t key) {
    const fs::path out = file.parent_path() / "decoded.txt";
    const std::string error = ObLogV2::DecryptLogFile(file, out, key);
    EXPECT_EQ(error, "");
    std::string text = Testing::ReadBytes(out);
    fs::remove(out);
    return text;
}

// "Name=value" of the probe's report.
std::string Reported(const ProbeResult& res, const std::string& name) {
    // The added line breaks tie the name to the start of a line, the first line included. For
    // "DebugMode" in "DebugMode=1\nModuleDebug=0" the key is found at 0, the value starts at 11
    // and the next line break is at 12, which gives "1".
    const std::string key = "\n" + name + "=";
    const std::string output = "\n" + res.m_output;
    const std::size_t at = output.find(key);
    // A value no report line has, so tests can expect it when the probe must end before its
    // report.
    if (at == std::string::npos) return "<absent>";
    const std::size_t start = at + key.size();
    return output.substr(start, output.find('\n', start) - start);
}

void ExpectPlainLog(const fs::path& file) {
    const std::string text = Testing::ReadBytes(file);
    // rfind with position 0 looks at the very start only, so it is a "starts with" test that does
    // not search the whole log. An enciphered file fails here because it starts with "LOGZ".
    EXPECT_EQ(text.rfind(c_bom + c_csvHeader, 0), 0u) << text.substr(0, 200);
}

TEST(AppSetup, DebugModeMarkerAsFileOrFolderGivesAPlainLogWithTheHeldRecords) {
    for (const bool folder : {false, true}) {
        SCOPED_TRACE(folder ? "folder" : "file");
        ProbeFolder probe;
        // The second argument makes the marker a folder instead of a file; both kinds must switch
        // debug mode on.
        probe.MakeEntry(probe.ExeDir() / "debug.mode", folder);
        // The "early=" text is logged before the set-up exists, so it can reach the final file
        // only by being copied there with the other held records.
        const ProbeResult res = probe.Run({"early=HeldBeforeTheSetUp"});
        ASSERT_EQ(res.m_exitCode, 0) << res.m_output;
        EXPECT_EQ(Reported(res, "DebugMode"), "1");
        EXPECT_EQ(Reported(res, "LogFolder"), (probe.AppFolder() / "Logs").string());
        const fs::path file = OneLogFile(probe.AppFolder() / "Logs");
        EXPECT_EQ(Reported(res, "LogFile"), file.string());
        ExpectPlainLog(file);
        const std::string text = Testing::ReadBytes(file);
        const std::size_t begin = text.find("--- going to copy ");
        const std::size_t held = text.find("| [_R] | [Info] |HeldBeforeTheSetUp");
        const std::size_t end = text.find(" records are copied from default log config ---");
        // npos is the largest value of its type: a missing begin or held text fails one of these
        // comparisons, but a missing end would pass both. That is why the end is checked on its
        // own as well.
        EXPECT_LT(begin, held);
        EXPECT_LT(held, end);
        EXPECT_NE(end, std::string::npos);
        EXPECT_NE(text.find("| [_R.Loading] | [Info] |main()"), std::string::npos);
        // The default configuration's temporary file is gone.
        EXPECT_TRUE(ProbeFolder::FilesMatching(probe.TmpDir(), c_logNameRx).empty());
    }
}

TEST(AppSetup, MarkersWritableByOthersAreRefusedAndTheReasonIsLogged) {
    ProbeFolder probe;
    probe.MakeEntry(probe.ExeDir() / "debug.mode");
    // Only the folder is opened to others here, while the second marker below is itself made
    // writable. The two markers must therefore be refused for different reasons, and the log has
    // to name each.
    ASSERT_EQ(::chmod(probe.ExeDir().c_str(), 0777), 0);
    const fs::path moduleMarker = probe.MakeEntry(probe.DataDir() / "RoRorAreVazavoDebug");
    ASSERT_EQ(::chmod(moduleMarker.c_str(), 0666), 0);
    const ProbeResult res = probe.Run({});
    ASSERT_EQ(res.m_exitCode, 0) << res.m_output;
    EXPECT_EQ(Reported(res, "DebugMode"), "0");
    EXPECT_EQ(Reported(res, "ModuleDebug"), "0");
    EXPECT_EQ(Reported(res, "Level8"), "0");
    // With both markers refused the log stays enciphered, so it has to be decoded with the default
    // key before the reasons can be looked for.
    const std::string text = Decrypted(OneLogFile(probe.AppFolder() / "Logs"), ObLogV2::c_defaultLogFileKey);
    EXPECT_NE(text.find("debug.mode' is ignored: its folder is writable by other users"), std::string::npos) << text;
    EXPECT_NE(text.find("RoRorAreVazavoDebug' is ignored: it is writable by other users"), std::string::npos);
}

TEST(AppSetup, ModuleDebugMarkerGivesLevelFourAndAPlainLogOutsideDebugMode) {
    // Either spelling of the marker must work on its own, so each pass starts with a fresh folder.
    for (const char* name : {"RoRorAreVazavoDebug", "RoRorAreVazavo.Debug"}) {
        SCOPED_TRACE(name);
        ProbeFolder probe;
        probe.MakeEntry(probe.DataDir() / name);
        const ProbeResult res = probe.Run({});
        ASSERT_EQ(res.m_exitCode, 0) << res.m_output;
        // Debug mode stays off, which shows that the plain log and the higher levels come from the
        // module marker alone.
        EXPECT_EQ(Reported(res, "DebugMode"), "0");
        EXPECT_EQ(Reported(res, "ModuleDebug"), "1");
        // "R = 4": every level up to 16.
        EXPECT_EQ(Reported(res, "Level16"), "1");
        EXPECT_EQ(Reported(res, "Level17"), "0");
        ExpectPlainLog(OneLogFile(probe.AppFolder() / "Logs"));
    }
}

TEST(AppSetup, LogFilesGoToTheConfiguredFolderWithTheConfiguredKey) {
    struct Case {
        const char* name;
        bool absolute;
    };
    // A relative folder is taken from the application's folder, so "my-logs" must end up as
    // AppFolder()/my-logs; an absolute one is used as it is.
    for (const Case& c : {Case{"relative", false}, Case{"absolute", true}}) {
        SCOPED_TRACE(c.name);
        ProbeFolder probe;
        const fs::path folder = c.absolute ? probe.Home() / "abs-logs" : probe.AppFolder() / "my-logs";
        probe.WriteConfig("LogToFilePath = " + (c.absolute ? folder.string() : std::string("my-logs")) +
                          "\nLogFileKey = 305419896\n");
        const ProbeResult res = probe.Run({});
        ASSERT_EQ(res.m_exitCode, 0) << res.m_output;
        EXPECT_EQ(Reported(res, "LogFolder"), folder.string());
        const fs::path file = OneLogFile(folder);
        const std::string raw = Testing::ReadBytes(file);
        // The enciphered format starts with this readable mark, so the kind of a file can be told
        // without its key.
        EXPECT_EQ(raw.rfind("LOGZ", 0), 0u);
        EXPECT_EQ(Decrypted(file, 305419896).rfind(c_bom + c_csvHeader, 0), 0u);
        // A wrong key is not reported as an error: Decrypted still expects an empty error text,
        // and only the missing header shows that the default key does not fit.
        EXPECT_EQ(Decrypted(file, ObLogV2::c_defaultLogFileKey).find(c_csvHeader), std::string::npos);
        // The configured folder replaces the default one; not even an empty default folder may be
        // left behind.
        EXPECT_FALSE(fs::exists(probe.AppFolder() / "Logs"));
    }
}

TEST(AppSetup, TheDebugLogSwitchStartsAPlainFileBesideTheEncipheredOne) {
    ProbeFolder probe;
    // The switch comes after the set-up has opened its enciphered file, and "log=" writes after
    // the switch, so the text must be found in the second, plain file.
    const ProbeResult res = probe.Run({"debug-log", "log=AfterTheSwitch"});
    ASSERT_EQ(res.m_exitCode, 0) << res.m_output;
    EXPECT_EQ(Reported(res, "Level16"), "1");
    const std::vector<fs::path> files = ProbeFolder::FilesMatching(probe.AppFolder() / "Logs", c_logNameRx);
    ASSERT_EQ(files.size(), 2u);
    // The loop skips enciphered files, so without this count it would pass with two of them and
    // check nothing.
    int plain = 0;
    for (const fs::path& file : files) {
        const std::string text = Testing::ReadBytes(file);
        if (text.rfind("LOGZ", 0) == 0) continue;
        ++plain;
        ExpectPlainLog(file);
        EXPECT_NE(text.find("|AfterTheSwitch"), std::string::npos);
    }
    EXPECT_EQ(plain, 1);
}

TEST(AppSetup, TheConfiguredUdpDirectionDeliversToALoopbackReceiver) {
    Testing::UdpReceiver receiver;
    ASSERT_NE(receiver.Port(), 0);
    ProbeFolder probe;
    probe.WriteConfig("LogToUdp = " + receiver.Address() + "\n");
    std::vector<std::string> received;
    // "wait-stdin" keeps the probe alive until its standard input ends, which gives its log
    // outputs time to send the datagrams that the lambda collects.
    const ProbeResult res = probe.Run({"early=HeldForUdp", "log=SentAfterTheSetUp", "wait-stdin"}, {}, [&] {
        while (received.size() < 2) {
            const std::optional<std::string> datagram = receiver.Receive();
            // When nothing more is received the loop ends with fewer than two records, and the
            // size check below reports it.
            if (!datagram) break;
            // The probe's own records (its command line among them) come too.
            if (std::regex_search(*datagram, std::regex(R"(\] (HeldForUdp|SentAfterTheSetUp)$)"))) received.push_back(*datagram);
        }
    });
    ASSERT_EQ(res.m_exitCode, 0) << res.m_output;
    // ASSERT, because the checks below index both records.
    ASSERT_EQ(received.size(), 2u) << res.m_output;
    // Quick lines: the held record with "_" before its path, then the new one.
    EXPECT_TRUE(std::regex_search(received[0], std::regex(R"(\[_R +\] \[Info +\] HeldForUdp$)"))) << received[0];
    // The order matters too: a record held before the set-up must be delivered ahead of one logged
    // after it.
    EXPECT_TRUE(std::regex_search(received[1], std::regex(R"(\[R +\] \[Info +\] SentAfterTheSetUp$)"))) << received[1];
}

// Old files of the kind the cleaner looks for, oldest first.
std::vector<fs::path> MakeOldFiles(const ProbeFolder& probe, const fs::path& folder, const std::string& ext, int count) {
    std::vector<fs::path> files;
    const auto now = fs::file_time_type::clock::now();
    // File i is 100 - i hours old, so 22 files range from 100 down to 79 hours. Up to 76 files
    // stay older than 24 hours; a larger count would reach the last day, whose logs the cleaner
    // keeps.
    for (int i = 0; i < count; ++i) {
        const fs::path file = probe.MakeEntry(folder / ("old_" + std::to_string(100 + i) + "." + ext), false, "x");
        // Set after the file has been written, since creating it stamps it with the current time.
        fs::last_write_time(file, now - std::chrono::hours(100 - i));
        files.push_back(file);
    }
    return files;
}

// Debug mode must leave every old file alone, so the checks for the files due to go compare their
// existence with debugMode itself: gone in the normal pass, still there in the other.
TEST(AppSetup, TheCleanerRunsAtStartUpOutsideDebugModeOnly) {
    for (const bool debugMode : {false, true}) {
        SCOPED_TRACE(debugMode ? "debug mode" : "normal");
        ProbeFolder probe;
        if (debugMode) probe.MakeEntry(probe.ExeDir() / "debug.mode");
        const fs::path logs = probe.AppFolder() / "Logs";
        // Two more than the 20 that are kept, so exactly the two oldest, 100 and 99 hours old, are
        // due to go and the third is the first to stay.
        const std::vector<fs::path> oldLogs = MakeOldFiles(probe, logs, "log", 22);
        const fs::path other = probe.AppFolder() / "other";
        const std::vector<fs::path> oldTexts = MakeOldFiles(probe, other, "txt", 3);
        // The raw string puts "\\.txt$" into the file; JSON reads that as "\.txt$", an expression
        // for a name ending in a literal ".txt". With max_cnt 1 only the newest of the three texts
        // stays.
        probe.WriteConfig(R"(CleanFilesJson = {"path": ")" + other.string() +
                          R"(", "max_cnt": 1, "regexp_mask": "\\.txt$"})" + "\n");
        const ProbeResult res = probe.Run({});
        ASSERT_EQ(res.m_exitCode, 0) << res.m_output;
        // The log folder keeps the 20 newest old files and the new one; the rule keeps one.
        EXPECT_EQ(fs::exists(oldLogs[0]), debugMode);
        EXPECT_EQ(fs::exists(oldLogs[1]), debugMode);
        EXPECT_TRUE(fs::exists(oldLogs[2]));
        EXPECT_EQ(fs::exists(oldTexts[0]), debugMode);
        EXPECT_EQ(fs::exists(oldTexts[1]), debugMode);
        EXPECT_TRUE(fs::exists(oldTexts[2]));
        // The old logs have names that do not match the pattern, so this counts only the file of
        // this run, also in debug mode, where all 22 old ones are still there.
        EXPECT_EQ(ProbeFolder::FilesMatching(logs, c_logNameRx).size(), 1u);
    }
}

// Dozens of runs a minute on a busy host must not take a finished run's log before anyone
// could read it: what was written in the last 24 hours stays beyond the 20 newest.
TEST(AppSetup, TheCleanerKeepsTheLogsOfTheLastDayBeyondTheNewest20) {
    ProbeFolder probe;
    const fs::path logs = probe.AppFolder() / "Logs";
    const auto now = fs::file_time_type::clock::now();
    // Named as runs name their logs; no process has such a pid.
    const auto makeLog = [&](int index, std::chrono::minutes age) {
        // These names match c_logNameRx, unlike those of MakeOldFiles, so the final count includes
        // them. The u suffix keeps the sum unsigned; it would not fit a 32-bit int.
        const fs::path file =
            probe.MakeEntry(logs / ("log_260101_" + std::to_string(120000 + index) + "_pid" +
                                    std::to_string(4000000000u + static_cast<unsigned>(index)) + ".log"),
                            false, "x");
        // The ages differ only in the write time; the date in the names is the same for all files.
        fs::last_write_time(file, now - age);
        return file;
    };
    std::vector<fs::path> lastDay;
    std::vector<fs::path> older;
    // The oldest of these is 1 + 45 * 29 = 1306 minutes old, just under 22 hours. Being 30, they
    // exceed the 20 newest by ten, and those ten can survive only through the 24-hour rule.
    for (int i = 0; i < 30; ++i) lastDay.push_back(makeLog(i, std::chrono::minutes(1 + 45 * i)));  // up to 22 h
    // 25, 26 and 27 hours old: outside the last day and behind 30 newer files, so neither rule
    // keeps them.
    for (int i = 0; i < 3; ++i) older.push_back(makeLog(30 + i, std::chrono::hours(25 + i)));
    const ProbeResult res = probe.Run({});
    ASSERT_EQ(res.m_exitCode, 0) << res.m_output;
    for (const fs::path& file : lastDay) EXPECT_TRUE(fs::exists(file)) << file;
    for (const fs::path& file : older) EXPECT_FALSE(fs::exists(file)) << file;
    // The 30 logs of the last day and the one this run wrote itself.
    EXPECT_EQ(ProbeFolder::FilesMatching(logs, c_logNameRx).size(), lastDay.size() + 1);
}

TEST(AppSetup, ACleaningRuleFromTheConfigurationCleansOnlyInTheApplicationsFolders) {
    // One folder serves all cases, so each pass has to replace the configuration and clear the
    // earlier logs itself.
    ProbeFolder probe;
    const fs::path logs = probe.AppFolder() / "Logs";
    struct Case {
        fs::path folder;
        bool cleaned;
    };
    const Case cases[] = {
        {probe.Home() / "other", false},
        {probe.DataDir() / "shared", false},  // the data root of every application, not ours
        {probe.AppFolder() / "data" / "cache", true},
        {logs / "old", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder.string());
        // Two files against a limit of one: only the older can be removed, so its fate alone tells
        // whether the rule was carried out.
        const std::vector<fs::path> oldTexts = MakeOldFiles(probe, c.folder, "txt", 2);
        probe.WriteConfig(R"(CleanFilesJson = {"path": ")" + c.folder.string() +
                          R"(", "max_cnt": 1, "regexp_mask": "\\.txt$"})" + "\n");
        // The log of the previous case would otherwise make OneLogFile find two files, and its
        // refusal line could be taken for this run's.
        for (const fs::path& file : ProbeFolder::FilesMatching(logs, c_logNameRx)) fs::remove(file);
        const ProbeResult res = probe.Run({});
        ASSERT_EQ(res.m_exitCode, 0) << res.m_output;
        EXPECT_EQ(fs::exists(oldTexts[0]), !c.cleaned);
        EXPECT_TRUE(fs::exists(oldTexts[1]));
        const std::string text = Decrypted(OneLogFile(logs), ObLogV2::c_defaultLogFileKey);
        const std::string refusal =
            "CleanFiles: refused, " + c.folder.string() + " is outside the application's folders";
        // The refusal must be logged exactly when nothing was cleaned, so a rule that is dropped
        // without a word fails as well as one that is wrongly refused.
        EXPECT_EQ(text.find(refusal) != std::string::npos, !c.cleaned) << text;
    }
}

TEST(AppSetup, ConfigurationErrorsAreOneMessageAndAnExitStatus) {
    struct Case {
        const char* config;
        // "again" makes the probe catch the first failure and ask once more, so its case expects
        // both messages. "frame" takes the probe on to ErrHandlingSetup, which it does not call
        // otherwise.
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {"[Section]\n", {}, "Start-up failed: Configuration file '"},
        {"LogToCout = maybe\n", {}, "key 'LogToCout'"},
        {"LogToCout = maybe\n", {"again"}, "first request failed\nStart-up failed: the application set-up failed before: "},
        {"DisableStackTraces = yes\n", {"frame"}, "key 'DisableStackTraces'"},
        {"ThreadStackCaptureMode = alwayson\n", {"frame"}, "key 'ThreadStackCaptureMode'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        ProbeFolder probe;
        probe.WriteConfig(c.config);
        const ProbeResult res = probe.Run(c.args);
        // A configuration error has a status of its own: 2, where a fatal stop ends with 3. The
        // missing "Aborted!" shows as well that the error was reported as a message and not as a
        // crash.
        EXPECT_EQ(res.m_exitCode, 2) << res.m_output;
        EXPECT_NE(res.m_output.find(c.message), std::string::npos) << res.m_output;
        EXPECT_EQ(res.m_output.find("Aborted!"), std::string::npos) << res.m_output;
        // The probe reports only after its set-up, so a missing value shows that the start ended
        // before that point.
        EXPECT_EQ(Reported(res, "DebugMode"), "<absent>");
    }
}

using PlantUntrustedConfig = std::function<void(const ProbeFolder&, const fs::path&)>;

void ExpectUntrustedConfigurationStopsTheStart(const PlantUntrustedConfig& plant, const std::string& reason) {
    ProbeFolder probe;
    // The content is valid, so the start can fail only because of what plant does to the file or
    // its folder afterwards.
    probe.WriteConfig("LogToCout = 0\n");
    const fs::path config = probe.ExeDir() / "config.ini";
    // An ASSERT that fails inside plant leaves only that lambda; the run still follows, and the
    // checks below then fail too.
    plant(probe, config);
    const ProbeResult res = probe.Run({});
    EXPECT_EQ(res.m_exitCode, 2) << res.m_output;
    // The line break after the reason makes sure that the message ends there and that no second
    // reason follows.
    EXPECT_NE(res.m_output.find("Start-up failed: Configuration file '" + config.string() +
                                "' is not trusted: " + reason + "\n"),
              std::string::npos)
        << res.m_output;
    EXPECT_EQ(Reported(res, "DebugMode"), "<absent>");
}

TEST(AppSetup, AConfigurationFileSomeoneElseCouldHaveWrittenIsAConfigurationError) {
    struct Case {
        const char* label;
        PlantUntrustedConfig plant;
        const char* reason;
    };
    // Each case changes one thing only: the mode of the file, its kind or the mode of its folder.
    // The expected reason therefore names the one check that must have caught it.
    const Case cases[] = {
        {"writable by others",
         [](const ProbeFolder&, const fs::path& config) { ASSERT_EQ(::chmod(config.c_str(), 0666), 0); },
         "it is writable by other users"},
        {"a link",
         [](const ProbeFolder& probe, const fs::path& config) {
             // The link leads to a file with valid content, so it is the link itself that must be
             // refused, not what it points to.
             const fs::path target = probe.MakeEntry(probe.Home() / "elsewhere.ini", false, "LogToCout = 1\n");
             // The name has to be free first: create_symlink fails on an existing one.
             fs::remove(config);
             fs::create_symlink(target, config);
         },
         "it is a symbolic link"},
        {"in a folder others can write",
         [](const ProbeFolder& probe, const fs::path&) { ASSERT_EQ(::chmod(probe.ExeDir().c_str(), 0777), 0); },
         "its folder is writable by other users"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ExpectUntrustedConfigurationStopsTheStart(c.plant, c.reason);
    }
}

TEST(AppSetup, AConfigurationFileOfAnotherUserIsAConfigurationError) {
    // Giving a file to another user needs root's rights, so an ordinary test run skips this case
    // instead of failing.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the configuration file to another user";
    // The uid needs no account on the host; it only has to differ from the user running the probe
    // and return in the message.
    ExpectUntrustedConfigurationStopsTheStart(
        [](const ProbeFolder&, const fs::path& config) { ASSERT_EQ(::lchown(config.c_str(), 12345, 12345), 0); },
        "it belongs to another user (uid 12345)");
}

// Each such start would leave one more file in the temporary folder; the console has said why.
TEST(AppSetup, AStartThatFailsBeforeTheLogSetUpLeavesNoTemporaryLogFile) {
    struct Case {
        const char* label;
        std::function<void(const ProbeFolder&)> plant;
        std::vector<std::string> args;
        int exitCode;
    };
    // The three starts end with different statuses, 2 for the configuration, 1 for the repeated
    // "{" and 255 for the unknown run mode, but the temporary folder must be empty after each of
    // them.
    const Case cases[] = {
        {"untrusted configuration",
         [](const ProbeFolder& probe) { ASSERT_EQ(::chmod((probe.ExeDir() / "config.ini").c_str(), 0666), 0); },
         {"early=held"},
         2},
        {"repeated separator", [](const ProbeFolder&) {}, {"{", "{"}, 1},
        {"unknown run mode",
         [](const ProbeFolder& probe) { probe.MakeEntry(probe.ExeDir() / "debug.mode"); },
         {"/entry", "NoSuchMode"},
         255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ProbeFolder probe;
        // Written before plant runs, since the first case changes the mode of this very file.
        probe.WriteConfig("LogToCout = 0\n");
        c.plant(probe);
        const ProbeResult res = probe.Run(c.args);
        EXPECT_EQ(res.m_exitCode, c.exitCode) << res.m_output;
        // Compared with an empty list instead of a size, so that a failure prints the names of the
        // files left behind.
        EXPECT_EQ(ProbeFolder::FilesMatching(probe.TmpDir(), c_logNameRx), std::vector<fs::path>{});
    }
}

// "--request-exit" is a console command that sets nothing up: run again and again (by a
// script that ends a session, say), each call left one more temporary log.
TEST(ProgramEntry, RequestExitLeavesNoTemporaryLogFile) {
    // Runs the executable named by the build's macro instead of the default probe, as the request
    // is handled by the real program.
    ProbeFolder probe(VDI_EXECUTABLE);
    const fs::path runtime = probe.MakeEntry(probe.Home() / "runtime", true);
    // The XDG base directory specification asks for mode 0700 on the runtime folder. The folder is
    // new and the probe's own, so the program finds no running service through it.
    ASSERT_EQ(::chmod(runtime.c_str(), 0700), 0);
    for (int call = 0; call < 2; ++call) {
        const ProbeResult res = probe.Run({"--request-exit"}, {"XDG_RUNTIME_DIR=" + runtime.string()});
        EXPECT_NE(res.m_output.find("Service is not running!"), std::string::npos) << res.m_output;
        EXPECT_EQ(res.m_exitCode, 1) << res.m_output;  // nothing to ask: a failure, as any other
        EXPECT_EQ(ProbeFolder::FilesMatching(probe.TmpDir(), c_logNameRx), std::vector<fs::path>{});
    }
}

TEST(AbnormalExitRecord, DebugModeKeepsTheReasonOfTheFatalStop) {
    ProbeFolder probe;
    probe.MakeEntry(probe.ExeDir() / "debug.mode");
    // "frame" is needed because the probe creates the abnormal-exit record only in that order of
    // set-up; "halt" then ends it through the fatal stop, with status 3.
    const ProbeResult res = probe.Run({"frame", "halt"});
    EXPECT_EQ(res.m_exitCode, 3) << res.m_output;
    // The record is created under a bare file name, and this shows that it ends up beside the
    // executable.
    const std::string text = Testing::ReadBytes(probe.ExeDir() / "last_abnormal_exit.txt");
    EXPECT_EQ(text.rfind(c_bom, 0), 0u);
    // "dd.mm HH:MM:SS: " and the failure text, one line.
    EXPECT_TRUE(std::regex_search(text, std::regex("^" + c_bom + R"(\d\d\.\d\d \d\d:\d\d:\d\d: )")))
        << text;
    EXPECT_NE(text.find("probe stop"), std::string::npos) << text;
}

TEST(AbnormalExitRecord, ReadOnlyRecordGivesTheStandardErrorLineAndNothingOutsideDebugMode) {
    {
        ProbeFolder probe;
        probe.MakeEntry(probe.ExeDir() / "debug.mode");
        // The known content "old" tells afterwards whether the record was touched although it
        // could not be opened for writing.
        const fs::path record = probe.MakeEntry(probe.ExeDir() / "last_abnormal_exit.txt", false, "old");
        ASSERT_EQ(::chmod(record.c_str(), 0444), 0);
        const ProbeResult res = probe.Run({"frame", "halt"});
        EXPECT_EQ(res.m_exitCode, 3) << res.m_output;
        // The leading line break requires the message to start a line of its own. The status above
        // is still 3: failing to write the record must not change how the process ends.
        EXPECT_NE(res.m_output.find("\nLogAbnormalExit: exception Can't open file"), std::string::npos) << res.m_output;
        EXPECT_EQ(Testing::ReadBytes(record), "old");
    }
    {
        ProbeFolder probe;
        const ProbeResult res = probe.Run({"frame", "halt"});
        EXPECT_EQ(res.m_exitCode, 3) << res.m_output;
        // Without the debug.mode marker the same stop leaves no record at all.
        EXPECT_FALSE(fs::exists(probe.ExeDir() / "last_abnormal_exit.txt"));
    }
}

TEST(ProgramEntry, DelayInitStatsOnlyWhenAskedFor) {
    ProbeFolder probe;
    const fs::path report = probe.ExeDir() / "DelayInitStats.txt";
    // The run without the variable comes first, so a report found here could not stem from the
    // runs that ask for one.
    ASSERT_EQ(probe.Run({}).m_exitCode, 0);
    EXPECT_FALSE(fs::exists(report));
    // Any value asks, the empty one included; a second run replaces the first report.
    for (int run = 0; run < 2; ++run) {
        const ProbeResult res = probe.Run({}, {"ORBIVOX_DELAYINIT_STATS="});
        ASSERT_EQ(res.m_exitCode, 0) << res.m_output;
    }
    const std::string text = Testing::ReadBytes(report);
    const std::string rule(51, '=');
    // Groups 1 to 3 are the three totals and group 4 is the optional warning line, both used
    // below. The last entry item ends with CR LF, the other lines with LF alone.
    const std::regex format("^" + c_bom + R"(\d\d\.\d\d \d\d:\d\d:\d\d: \n)" + rule +
                            R"(\n Total delayed items     : (\d+)\n Anonymous delayed items : (\d+)\n Total entry items       : (\d+)\n)"
                            R"(( Warning: anonymous registrations for DelayInit item\(s\)\n)?)" +
                            rule + R"(\n DelayInit items \(excluding anonymous\):\n(\t[^\n]+\n)+)" + rule +
                            R"(\n Entry items:\n(\t[^\n]+\n)*\t[^\n]+\r\n$)");
    std::smatch match;
    // regex_match has to cover the whole text, so anything before or after the one report fails.
    // The match points into text, which therefore has to stay unchanged while the groups are read.
    ASSERT_TRUE(std::regex_match(text, match, format)) << text;
    // The search starts at 1 to pass over the mark at 0; a second mark would mean that the second
    // run appended its report instead of replacing the first.
    EXPECT_EQ(text.find(c_bom, 1), std::string::npos) << "one report only";
    EXPECT_NE(text.find("\tObLogDefaultCfg setting debug mode\n"), std::string::npos);
    // The writer ends the report with CR LF.
    EXPECT_NE(text.find("\tapp\n\tentry_help\r\n"), std::string::npos);
    // The warning belongs in the report exactly when the anonymous and entry totals differ: with 2
    // and 2 it must be missing, with 3 and 2 it must be there.
    EXPECT_EQ(match[4].matched, match[2].str() != match[3].str());
}

TEST(ProgramEntry, AReportThatCannotBeWrittenDoesNotStopStartUp) {
    ProbeFolder probe;
    // Without write permission on the folder the report cannot be created, while the executable in
    // it can still be read and run.
    ASSERT_EQ(::chmod(probe.ExeDir().c_str(), 0555), 0);
    const ProbeResult res = probe.Run({}, {"ORBIVOX_DELAYINIT_STATS=1"});
    EXPECT_EQ(res.m_exitCode, 0) << res.m_output;
    EXPECT_NE(res.m_output.find("DelayInitStats: Can't open file "), std::string::npos) << res.m_output;
    // The probe's own report shows that the start went on to the application after the failed
    // write.
    EXPECT_EQ(Reported(res, "DebugMode"), "0");
    EXPECT_FALSE(fs::exists(probe.ExeDir() / "DelayInitStats.txt"));
}

TEST(ProgramEntry, TheReportIsNeverWrittenThroughAPlantedName) {
    for (const bool hardLink : {true, false}) {
        SCOPED_TRACE(hardLink ? "hard link" : "symbolic link");
        ProbeFolder probe;
        // Both kinds of link lead from the report's name to this file, so a write through either
        // would replace "kept".
        const fs::path other = probe.MakeEntry(probe.Home() / "other.txt", false, "kept");
        const fs::path report = probe.ExeDir() / "DelayInitStats.txt";
        if (hardLink) {
            fs::create_hard_link(other, report);
        } else {
            fs::create_symlink(other, report);
        }
        const ProbeResult res = probe.Run({}, {"ORBIVOX_DELAYINIT_STATS=1"});
        // Refusing the name is not fatal: the reason goes to the output and the run still ends
        // with 0.
        EXPECT_EQ(res.m_exitCode, 0) << res.m_output;
        EXPECT_NE(res.m_output.find("DelayInitStats: Can't open file "), std::string::npos) << res.m_output;
        EXPECT_EQ(Testing::ReadBytes(other), "kept");
    }
}

TEST(ProgramEntry, AnUnknownRunModeInDebugModeExitsWith255) {
    ProbeFolder probe;
    probe.MakeEntry(probe.ExeDir() / "debug.mode");
    // The argument after "/entry" is taken as the run mode; the message has to repeat the name
    // that was not found.
    const ProbeResult res = probe.Run({"/entry", "no-such-mode"});
    EXPECT_EQ(res.m_exitCode, 255);
    EXPECT_NE(res.m_output.find("AppEntry: can't found item no-such-mode\n"), std::string::npos) << res.m_output;
}

}  // namespace
