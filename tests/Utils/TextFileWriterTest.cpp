/*
 * Checks a writer of UTF-8 text files with a byte order mark, CR LF line ends and optional time
 * stamps. Most tests write through a writer in an inner scope, let it close, and then compare the
 * file's exact bytes. Further tests cover failures of the clock, of opening and of writing, and
 * the stricter rules for private files.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "Support/TempDir.h"
#include "Utils/FileSystem.h"
#include "Utils/TextFileWriter.h"

namespace fs = std::filesystem;
namespace pt = boost::posix_time;

namespace {

const std::string c_bom = "\xEF\xBB\xBF";

// The path is built from the folder, so the folder member has to be declared first.
class TextFileWriter : public testing::Test {
protected:
    Testing::TempDir m_dir;
    fs::path m_path = m_dir / "out.txt";

    std::string Content() const { return Testing::ReadBytes(m_path); }
};

TEST_F(TextFileWriter, MarkOnlyAtTheStartOfANewOrReplacedFile) {
    {
        Utils::TextFileWriter writer(m_path, true, true, false);
        EXPECT_TRUE(writer.Write(L"abc", true));
        // Read while the writer is still open, so the bytes must already have left its buffer.
        EXPECT_EQ(Content(), c_bom + "abc\r\n");  // flushed after each write
    }
    {
        // Appending to a file that has content adds no second mark. The writer below replaces the
        // file instead, so the mark is written anew.
        Utils::TextFileWriter writer(m_path, true, false, false);
        EXPECT_TRUE(writer.Write(L"part ", false));
        EXPECT_TRUE(writer.Write(L"one", true));
    }
    EXPECT_EQ(Content(), c_bom + "abc\r\npart one\r\n");
    {
        Utils::TextFileWriter writer(m_path, false, true, false);
        EXPECT_TRUE(writer.Write(L"x", true));
    }
    EXPECT_EQ(Content(), c_bom + "x\r\n");
}

TEST_F(TextFileWriter, StoresUtf8) {
    {
        Utils::TextFileWriter writer(m_path, false, false, false);
        // The accented letters take two bytes, the Chinese character three and the last one four.
        EXPECT_TRUE(writer.Write(L"\u00e9t\u00e9 \u4e2d \U0001F600", true));
    }
    EXPECT_EQ(Content(), c_bom + "\xc3\xa9t\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80\r\n");
}

TEST_F(TextFileWriter, StampsEachWriteWithTheLocalTime) {
    pt::ptime now(boost::gregorian::date(2024, 3, 5), pt::time_duration(14, 7, 9));
    Utils::TextFileWriter::Options options;
    // The lambda refers to the local variable, so moving that forward changes the time the writer
    // sees. No test has to wait for the real clock.
    options.clock = [&] { return now; };
    {
        Utils::TextFileWriter writer(m_path, false, true, true, options);
        EXPECT_TRUE(writer.Write(L"abc", true));
        now += pt::seconds(61);
        EXPECT_TRUE(writer.Write(L"def", false));
        EXPECT_TRUE(writer.Write(L"ghi", true));
    }
    // The stamp is day.month and time: 14:07:09 plus 61 seconds gives 14:08:10. Every write gets a
    // stamp, even one that continues a line, so the third stamp follows "def" directly.
    EXPECT_EQ(Content(), c_bom + "05.03 14:07:09: abc\r\n05.03 14:08:10: def05.03 14:08:10: ghi\r\n");
}

TEST_F(TextFileWriter, AClockFailureWritesNothingOfThatLine) {
    Utils::TextFileWriter::Options options;
    options.clock = []() -> pt::ptime { throw std::runtime_error("could not convert calendar time to local time"); };
    {
        Utils::TextFileWriter writer(m_path, false, true, true, options);
        EXPECT_THROW(static_cast<void>(writer.Write(L"abc", true)), std::runtime_error);
    }
    // The mark alone remains: the stamp is obtained before any part of the line goes to the file.
    EXPECT_EQ(Content(), c_bom);
}

TEST_F(TextFileWriter, AFileThatCannotBeOpenedThrows) {
    const fs::path inMissingFolder = m_dir / "missing" / "out.txt";
    try {
        Utils::TextFileWriter writer(inMissingFolder, true, true, false);
        // Reached only if the constructor does not throw, which would otherwise pass unnoticed.
        FAIL() << "no exception";
    } catch (const Utils::TextFileWriter::Error& e) {
        EXPECT_EQ(e.Text(), L"Can't open file " + Utils::FsPathToWide(inMissingFolder));
    }
    // A missing folder is an error and is not created on the way.
    EXPECT_FALSE(fs::exists(m_dir / "missing"));
}

TEST_F(TextFileWriter, AFailedWriteIsReportedAlsoWhenOnlyTheFlushFails) {
    // This Linux device opens normally and fails every write with "no space left". Short text fits
    // the buffer, so the error can first appear at the flush.
    Utils::TextFileWriter writer("/dev/full", true, true, false);
    EXPECT_FALSE(writer.Write(L"abc", true));
    EXPECT_FALSE(writer.Write(L"def", true));  // the error stays
}

TEST_F(TextFileWriter, PrivateFilesAreCreatedForTheOwnerOnly) {
    Utils::TextFileWriter::Options options;
    options.policy = Platform::WritePolicy::Private;
    {
        Utils::TextFileWriter writer(m_path, true, true, false, options);
        EXPECT_TRUE(writer.Write(L"one", true));
    }
    struct stat st {};
    // Asserted, because the mode below means nothing if the call failed.
    ASSERT_EQ(::stat(m_path.c_str(), &st), 0);
    // Only the owner may read and write. The mask 0777 removes the file type bits from the mode.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    {
        // A private file the writer made earlier must be accepted again, both for appending and,
        // further down, for replacing.
        Utils::TextFileWriter writer(m_path, true, true, false, options);
        EXPECT_TRUE(writer.Write(L"two", true));
    }
    EXPECT_EQ(Content(), c_bom + "one\r\ntwo\r\n");
    {
        Utils::TextFileWriter writer(m_path, false, true, false, options);
        EXPECT_TRUE(writer.Write(L"three", true));
    }
    EXPECT_EQ(Content(), c_bom + "three\r\n");
}

TEST_F(TextFileWriter, PrivateFilesRefuseWhatIsNotARegularFileOfOurs) {
    Utils::TextFileWriter::Options options;
    options.policy = Platform::WritePolicy::Private;
    // True only for the writer's own error with the expected text. A successful open gives false,
    // and other exceptions leave the lambda.
    const auto refused = [&](const fs::path& path) {
        try {
            Utils::TextFileWriter writer(path, false, true, false, options);
        } catch (const Utils::TextFileWriter::Error& e) {
            return e.Text() == L"Can't open file " + Utils::FsPathToWide(path);
        }
        return false;
    };

    const fs::path target = m_dir.WriteFile("target.txt", "keep");
    // The link points to a regular file of the same user, so the refusal is due to the link
    // itself. The target's bytes show that it was not truncated through the link.
    fs::create_symlink(target, m_dir / "link.txt");
    EXPECT_TRUE(refused(m_dir / "link.txt"));
    EXPECT_EQ(Testing::ReadBytes(target), "keep");

    fs::create_directory(m_dir / "folder");
    EXPECT_TRUE(refused(m_dir / "folder"));

    // Opening a fifo for writing normally blocks until a reader comes, so a plain open would hang
    // here.
    ASSERT_EQ(::mkfifo((m_dir / "fifo").c_str(), 0600), 0);
    EXPECT_TRUE(refused(m_dir / "fifo"));  // and does not wait for a reader

    // Only root can give a file away with chown, so other users skip this part.
    if (::geteuid() == 0) {
        const fs::path foreign = m_dir.WriteFile("foreign.txt", "theirs");
        ASSERT_EQ(::chown(foreign.c_str(), 12345, 12345), 0);
        EXPECT_TRUE(refused(foreign));
        EXPECT_EQ(Testing::ReadBytes(foreign), "theirs");  // not truncated either
    }
}

}  // namespace
