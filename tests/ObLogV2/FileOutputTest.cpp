/*
 * Checks where log files are made, what bytes they hold and how a device behaves once it cannot
 * write. The first tests take the naming helpers alone, the next ones go through CreateFileOutput
 * and read the file back from the path it returns. The failure tests put a regular file where a
 * folder is needed, use a device whose writes fail by count, or lower the process's file size
 * limit. They capture standard error, because the notice that logging stops is part of the
 * behaviour and must come once.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <string>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "ObLogV2/DefaultCfg/ObLogDefaultCfg.h"
#include "ObLogV2/ObLogDirectionsV2.h"
#include "ObLogV2/Output/LogEncFileOutputV2.h"
#include "ObLogV2/Output/LogFileOutputV2.h"
#include "Platform/ExePath.h"
#include "Support/TempDir.h"
#include "Utils/FileSystem.h"
#include "Utils/TextFileWriter.h"

namespace {

using namespace ObLogV2;
namespace fs = std::filesystem;
namespace pt = boost::posix_time;

std::string Pid() { return std::to_string(::getpid()); }

TEST(LogFileNames, BaseNameFromLocalTimeAndProcess) {
    const pt::ptime t(boost::gregorian::date(2024, 1, 2), pt::hours(3) + pt::minutes(4) + pt::seconds(5));
    // Year, month and day, then hour, minute and second, two digits each, so names of one process
    // sort by time within a century.
    EXPECT_EQ(details::LogFileBaseName(t, 42), "log_240102_030405_pid42");
}

// Taken names (files, folders, links, even dangling ones) are skipped, never reused or followed.
TEST(LogFileNames, FirstFreeNameIsCreatedPrivately) {
    Testing::TempDir tmp;
    const std::string base = "log_240102_030405_pid42";
    EXPECT_EQ(details::CreateUniqueLogFile(tmp.Path(), base), tmp / (base + ".log"));
    // The number goes before the extension and counts up from 1 until a name is free.
    EXPECT_EQ(details::CreateUniqueLogFile(tmp.Path(), base), tmp / (base + "(1).log"));
    fs::create_directory(tmp / (base + "(2).log"));
    // The target does not exist, so a check that follows links would call this name free, and a
    // create through it would make the target.
    fs::create_symlink(tmp / "target", tmp / (base + "(3).log"));
    EXPECT_EQ(details::CreateUniqueLogFile(tmp.Path(), base), tmp / (base + "(4).log"));
    EXPECT_FALSE(fs::exists(tmp / "target"));

    struct stat st {};
    ASSERT_EQ(::stat((tmp / (base + ".log")).c_str(), &st), 0);
    // Owner read and write only: other users of the machine get no access to the log.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A missing folder is neither created nor an exception here; the empty path is the failure.
    EXPECT_TRUE(details::CreateUniqueLogFile(tmp / "missing", base).empty());
}

TEST(LogFileOutput, FolderGetsANewTimeNamedFile) {
    Testing::TempDir tmp;
    const FileOutputResult first = CreateFileOutput(tmp.Path());
    // Made while the first device still exists, most likely within the same second.
    const FileOutputResult second = CreateFileOutput(tmp.Path());
    ASSERT_TRUE(first.m_device);
    EXPECT_EQ(first.m_path.parent_path(), tmp.Path());
    const std::string name = first.m_path.filename().string();
    EXPECT_EQ(name.rfind("log_", 0), 0u) << name;
    EXPECT_TRUE(name.ends_with("_pid" + Pid() + ".log")) << name;
    EXPECT_EQ(first.m_device->Info(), Utils::FsPathToWide(first.m_path));
    // Two devices of one process in one second; the clock may also have moved on.
    const std::string second_name = second.m_path.filename().string();
    // "log_", six digits, "_" and six digits are 17 characters. If they match, both names carry
    // the same second and the later one must have the "(1)"; dropping four characters takes off
    // ".log".
    if (second_name.substr(0, 17) == name.substr(0, 17)) {
        EXPECT_EQ(second_name, name.substr(0, name.size() - 4) + "(1).log");
    }
}

TEST(LogFileOutput, PlainFileHasBomAndCrLfLines) {
    Testing::TempDir tmp;
    const FileOutputResult res = CreateFileOutput(tmp.Path());
    LogDirections dirs;
    // Adding the direction is what puts the formatter's header into the file. A device used alone,
    // as in the next test, writes no header line.
    dirs.Add({"file", CreateCsvFormatter(), res.m_device});
    // The break inside a text becomes "\r\n" too, not just the one that ends the line.
    res.m_device->Write(L"line one\nsecond part");
    res.m_device->Write(L"caf\u00e9");
    EXPECT_EQ(Testing::ReadBytes(res.m_path),
              "\xEF\xBB\xBFtime|thread|path|tag|data\r\nline one\r\nsecond part\r\ncaf\xC3\xA9\r\n");
}

TEST(LogFileOutput, GivenFileNameGetsTheProcessIdAndIsTruncated) {
    Testing::TempDir tmp;
    const fs::path expected = tmp / ("my.log_pid" + Pid());
    // Lies at the exact name the device will use. A given name is reused and emptied, unlike the
    // generated names, which step aside.
    tmp.WriteFile(expected.filename(), "old content that must go");
    const FileOutputResult res = CreateFileOutput(tmp / "my.log");
    EXPECT_EQ(res.m_path, expected);
    res.m_device->Write(L"new");
    EXPECT_EQ(Testing::ReadBytes(expected), "\xEF\xBB\xBFnew\r\n");
}

// Only a last element with a '.' names a file.
TEST(LogFileOutput, PlaceIsAFileOrAFolder) {
    Testing::TempDir tmp;
    const struct {
        const char* where;
        // The process id is added at the comparison, since a constant table can't hold it.
        const char* file;  // the expected file name; empty for a new name in that folder
        const char* folder;
    } cases[] = {
        {"my.log", "my.log_pid", ""},
        {".hidden", ".hidden_pid", ""},
        {"sub.d/", "", "sub.d"},
        {"plain", "", "plain"},
        {"plain/.", "", "plain/."},
    };
    for (const auto& tc : cases) {
        // The device is dropped at once; the case needs just the path. The file or folder stays,
        // so "plain/." finds the folder that "plain" has made.
        const fs::path path = CreateFileOutput(tmp / tc.where).m_path;
        if (*tc.file != 0) {
            EXPECT_EQ(path, tmp / (tc.file + Pid())) << tc.where;
        } else {
            // The path is kept as given: the "." of "plain/." is still in the parent.
            EXPECT_EQ(path.parent_path(), tmp / tc.folder) << tc.where;
            EXPECT_EQ(path.filename().string().rfind("log_", 0), 0u) << tc.where;
        }
    }
}

TEST(LogFileOutput, GivenFileNameIsNeverWrittenThroughALink) {
    Testing::TempDir tmp;
    const fs::path victim = tmp.WriteFile("victim", "keep");
    // The link sits at the very name built from "my.log" and the process id. As a given name has
    // no alternative, the factory has to fail and not go on to another one.
    fs::create_symlink(victim, tmp / ("my.log_pid" + Pid()));
    testing::internal::CaptureStderr();
    EXPECT_THROW(static_cast<void>(CreateFileOutput(tmp / "my.log")), Utils::TextFileWriter::Error);
    testing::internal::GetCapturedStderr();
    // Neither truncated nor extended through the link.
    EXPECT_EQ(Testing::ReadBytes(victim), "keep");
}

TEST(LogFileOutput, RelativeAndEmptyPlacesLieBesideTheExecutable) {
    const fs::path exeDir = Utils::ToFsPath(Platform::ExeFilePath()).parent_path();
    // The process id keeps test processes that run side by side out of each other's folder.
    const std::string folder = "vdi-log-test-" + Pid();
    const FileOutputResult rel = CreateFileOutput(folder);
    EXPECT_EQ(rel.m_path.parent_path(), exeDir / folder);
    const FileOutputResult empty = CreateFileOutput(fs::path());
    EXPECT_EQ(empty.m_path.parent_path(), exeDir);
    // These places lie outside any TempDir, so the test removes them itself; the error_code forms
    // report a failed removal without throwing.
    std::error_code ec;
    fs::remove_all(exeDir / folder, ec);
    fs::remove(empty.m_path, ec);
}

TEST(LogFileOutput, FolderThatCannotBeMadeStopsOnceAndTheFactoryThrows) {
    Testing::TempDir tmp;
    const fs::path blocker = tmp.WriteFile("file", "x");
    testing::internal::CaptureStderr();
    try {
        static_cast<void>(CreateFileOutput(blocker / "sub"));
        ADD_FAILURE() << "no exception";
    } catch (const Utils::TextFileWriter::Error& e) {
        EXPECT_EQ(e.Text(), L"Can't open file ");
    }
    const std::string err = testing::internal::GetCapturedStderr();
    // The whole text is compared, so a second notice would fail the test.
    EXPECT_EQ(err, "\nCannot write to log.\nLogging will be stopped.\n");
}

// A caller with a fallback says itself where the log goes: a folder that cannot be made
// gives it a disabled device without a path, and neither an exception (the log would hold it
// as an error with its stack trace, for a fallback that works) nor anything on standard
// error, on either device.
TEST(LogFileOutput, AFolderThatCannotBeMadeIsQuietForACallerWithAFallback) {
    Testing::TempDir tmp;
    const fs::path blocker = tmp.WriteFile("file", "x");
    for (const bool enciphered : {false, true}) {
        SCOPED_TRACE(enciphered ? "enciphered" : "plain");
        testing::internal::CaptureStderr();
        FileOutputResult made;
        bool thrown = false;
        try {
            made = enciphered ? CreateEncFileOutput(blocker / "sub", FileWriteMode::EachLine, PlaceFailure::Quiet)
                              : CreateFileOutput(blocker / "sub", FileWriteMode::EachLine, PlaceFailure::Quiet);
        } catch (const std::exception& e) {
            thrown = true;
            ADD_FAILURE() << "thrown: " << e.what();
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        // After an exception made is still in its default state, and the checks below would just
        // repeat the failure.
        if (thrown) continue;
        EXPECT_TRUE(made.m_path.empty()) << made.m_path;
        ASSERT_NE(made.m_device, nullptr);
        made.m_device->Write(L"dropped");
        // Enabled() is reached through the base class, hence the cast. It is unchecked and relies
        // on both factories making devices derived from LogFileOutputBase.
        EXPECT_FALSE(std::static_pointer_cast<LogFileOutputBase>(made.m_device)->Enabled());
    }
}

// A device whose writes fail from the second one on.
class FailingDevice : public LogFileOutputBase {
public:
    explicit FailingDevice(const fs::path& where) : LogFileOutputBase(where, false) {}
    // Counts the calls that get as far as DoWrite, so a test can tell a silenced device from one
    // that keeps trying.
    int m_writes = 0;

private:
    // The first call raises the count to 1 and succeeds; from the second on, 2 < 2 is false.
    bool DoWrite(const std::wstring&) override { return ++m_writes < 2; }
};

TEST(LogFileOutput, AFailedWriteIsReportedOnceAndSilencesTheDevice) {
    Testing::TempDir tmp;
    FailingDevice device(tmp.Path());
    ASSERT_TRUE(device.Enabled());
    EXPECT_FALSE(device.Enciphered());
    testing::internal::CaptureStderr();
    device.Write(L"ok");
    device.Write(L"fails");
    device.Write(L"ignored");
    device.Write(L"ignored");
    const std::string err = testing::internal::GetCapturedStderr();
    // Four lines were handed over, but after the failed second one the device no longer calls
    // DoWrite.
    EXPECT_EQ(device.m_writes, 2);
    EXPECT_FALSE(device.Enabled());
    EXPECT_EQ(err, "\nCannot write to log.\nLogging will be stopped.\n");
}

// Lets files of this process grow to a limit only, while it lives.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        m_oldSignal = std::signal(SIGXFSZ, SIG_IGN);  // the write then fails with EFBIG
        // Only the soft limit is lowered below, so the destructor can raise it again without
        // privileges.
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        // Put back after the limit, so that no write can meet the low limit with the default
        // action, which ends the process.
        std::signal(SIGXFSZ, m_oldSignal);
    }
    // A copy would restore the limit and the handler a second time, perhaps while the original
    // still needs them.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_old{};
    void (*m_oldSignal)(int) = nullptr;
};

TEST(LogFileOutput, AFileThatCannotGrowStopsTheDeviceOnEitherWay) {
    for (const bool utf8 : {false, true}) {
        SCOPED_TRACE(utf8 ? "UTF-8 lines" : "wide lines");
        Testing::TempDir tmp;
        // The file and its BOM are made before the limit is in force.
        const FileOutputResult res = CreateFileOutput(tmp.Path());
        const std::string line(40, 'x');
        testing::internal::CaptureStderr();
        {
            const FileSizeLimit limit(100);
            for (int i = 0; i < 5; ++i) {
                if (utf8) {
                    res.m_device->WriteUtf8(line);
                } else {
                    res.m_device->Write(std::wstring(line.begin(), line.end()));
                }
            }
        }
        // The limit is gone by now and this write could succeed, so its absence from the file
        // shows that the device has given up for good.
        res.m_device->WriteUtf8("after");
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, "\nCannot write to log.\nLogging will be stopped.\n");
        // What fitted, then nothing more: the device stays silent after the failure.
        const std::string bytes = Testing::ReadBytes(res.m_path);
        EXPECT_EQ(bytes.size(), 100u);
        EXPECT_EQ(bytes.find("after"), std::string::npos);
    }
}

TEST(LogFileOutput, APlaceThatCannotBePreparedLeavesASilentDeviceWithoutPath) {
    Testing::TempDir tmp;
    const fs::path blocker = tmp.WriteFile("file", "x");
    testing::internal::CaptureStderr();
    // The constructor reports the failure and does not throw; the exception seen in the tests
    // above comes from the factory.
    FailingDevice device(blocker / "sub");
    device.Write(L"dropped");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(device.Enabled());
    EXPECT_EQ(device.Info(), L"");
    // The dropped line never reached DoWrite, and the notice below is the one from the
    // constructor.
    EXPECT_EQ(device.m_writes, 0);
    EXPECT_EQ(err, "\nCannot write to log.\nLogging will be stopped.\n");
}

TEST(LogFileOutput, StopCaptionDependsOnTheSpaceLeft) {
    Testing::TempDir tmp;
    // Expects the disk that holds the temporary folder to have room left.
    EXPECT_EQ(details::StopCaption(tmp.Path()), "Cannot write to log.");
    // Unknown space counts as enough.
    EXPECT_EQ(details::StopCaption(tmp / "missing"), "Cannot write to log.");
}

}  // namespace
