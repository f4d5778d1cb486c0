#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "ESS/Exceptions.h"
#include "Platform/LinuxImpl/ApiStrInOut.h"
#include "Platform/LinuxImpl/Handles.h"
#include "Platform/LinuxImpl/LastError.h"
#include "Platform/LinuxImpl/RaiiMalloc.h"
#include "Platform/LinuxImpl/WriteFile.h"
#include "Support/AssertionCatcher.h"
#include "Support/PlantedFifo.h"
#include "Support/ThrownText.h"
#include "Utils/DebugLogFile.h"

namespace {

using Testing::ThrownText;

TEST(LastError, TheMessageNamesTheContextAndTheSystemText) {
    // ThrowLastError takes the number from errno, so it is set directly before the call. An empty
    // context drops the "for" part, and a number unknown to the system leaves nothing after the
    // colon.
    errno = ENOENT;
    EXPECT_EQ(ThrownText([] { Win32::ThrowLastError(L"OpenProcessToken"); }),
              L"Win LastError for 'OpenProcessToken': No such file or directory");
    errno = EACCES;
    EXPECT_EQ(ThrownText([] { Win32::ThrowLastError(L""); }), L"Win LastError: Permission denied");
    EXPECT_EQ(ThrownText([] { Win32::ThrowError(99999, L"x"); }), L"Win LastError for 'x': ");
}

TEST(LastError, SystemTextsAreTheSystemsOwnAndEmptyForUnknownNumbers) {
    EXPECT_EQ(Win32::FormatSystemMessage(ENOENT), L"No such file or directory");
    EXPECT_EQ(Win32::FormatSystemMessage(ESRCH), L"No such process");
    // The C library would normally make up a text such as "Unknown error 99999"; here an unknown
    // number must give an empty string.
    EXPECT_EQ(Win32::FormatSystemMessage(99999), L"");
    EXPECT_EQ(Win32::FormatSystemMessage(0xFFFFFFFFu), L"");
}

TEST(LastError, AFailedCloseLeavesOneDebugLogLineAndNoException) {
    std::vector<std::wstring> lines;
    Utils::DebugLogFile::SetRedirect([&](const std::wstring& line) { lines.push_back(line); });
    // The descriptor -1 is logged widened to 64 bits, which gives sixteen f digits. The two valid
    // closes below add no line, so the count stays at 1.
    Win32::CloseHandleChecked(-1, L"Process");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], L"CloseHandle() in 'Process' failed for h 0xffffffffffffffff: Bad file descriptor");

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    Win32::CloseHandleChecked(fds[0], L"Event");
    Win32::CloseHandleChecked(fds[1], L"Event");
    EXPECT_EQ(lines.size(), 1u);
}

// The close function is a template argument and has nowhere to keep state, so its calls are
// counted in a global, which the test resets first.
int g_closed = 0;
void CountClose(int) { ++g_closed; }
using CountingHolder = Win32::HWinObj<int, &CountClose, 0>;

// The third template argument, 0, is the invalid handle. Close leaves the holder invalid, so
// neither the second Close nor the destructor closes 7 again and the count is 1. The holder of 9
// is closed by its destructor, which makes 2, and the default holder has nothing to close.
TEST(HWinObj, ClosesOnceAndOnlyAValidHandle) {
    g_closed = 0;
    {
        CountingHolder h(7);
        EXPECT_TRUE(h.Valid());
        EXPECT_EQ(static_cast<int>(h), 7);
        h.Close();
        h.Close();
        EXPECT_FALSE(h.Valid());
    }
    EXPECT_EQ(g_closed, 1);
    { CountingHolder h(9); }
    EXPECT_EQ(g_closed, 2);
    { CountingHolder h; }
    EXPECT_EQ(g_closed, 2);
}

TEST(HWinObj, AnInvalidHandleCannotBeTakenOut) {
    Testing::AssertionCatcher catcher;
    Win32::WinHandle h(-1);
    EXPECT_FALSE(h.Valid());
    h.Close();
    // Close on an invalid handle does nothing, but converting one to its raw value is an
    // assertion. The holder of -7 shows that negative values other than -1 are invalid too.
    EXPECT_EQ(catcher.Catch([&] { static_cast<void>(static_cast<int>(h)); }), L"Valid() && \"Invalid HWINOBJ\"");
    Win32::WinHandle other(-7);
    EXPECT_FALSE(other.Valid());
}

class TempDir : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so the pattern must be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/vdi-lasterror-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_dir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }
    std::filesystem::path m_dir;
};

using WriteFileTest = TempDir;

TEST_F(WriteFileTest, TruncatesAndIsHeldExclusively) {
    const auto path = m_dir / "dump.dmp";
    { std::ofstream(path) << "old contents"; }
    {
        Win32::WriteFile file(path.wstring());
        ASSERT_TRUE(file.Valid());
        EXPECT_EQ(std::filesystem::file_size(path), 0u);
        EXPECT_EQ(::write(file, "new", 3), 3);
        // The first object still holds the file, so the second is refused at once instead of
        // waiting. errno is checked right afterwards.
        Win32::WriteFile second(path.wstring());
        EXPECT_FALSE(second.Valid());
        EXPECT_EQ(errno, EWOULDBLOCK);
    }
    // The three bytes were written before the second open, so their survival shows that a refused
    // open does not truncate the file.
    EXPECT_EQ(std::filesystem::file_size(path), 3u);
    Win32::WriteFile again(path.wstring());
    EXPECT_TRUE(again.Valid());
}

TEST_F(WriteFileTest, NeitherFollowsALinkNorOpensAMissingFolder) {
    const auto target = m_dir / "target";
    { std::ofstream(target) << "keep"; }
    std::filesystem::create_symlink(target, m_dir / "link");
    Win32::WriteFile viaLink((m_dir / "link").wstring());
    EXPECT_FALSE(viaLink.Valid());
    // The four bytes of "keep" are still there: the link was refused before anything behind it
    // could be truncated.
    EXPECT_EQ(std::filesystem::file_size(target), 4u);
    Win32::WriteFile missing((m_dir / "no" / "file").wstring());
    EXPECT_FALSE(missing.Valid());
}

TEST_F(WriteFileTest, RefusesAnythingButARegularFileWithoutWaiting) {
    const Testing::PlantedFifo fifo(m_dir / "dump.dmp");
    ASSERT_TRUE(fifo.Made());
    const struct {
        std::filesystem::path path;
        bool withReader;
        int error;
    } cases[] = {
        {fifo.Path(), false, ENXIO},  // a blocking open would wait for a reader
        // What is written would go to the reader or the device, not to a file: anything
        // already there that is not a regular file is refused as taken.
        {fifo.Path(), true, EEXIST},
        {"/dev/null", false, EEXIST},
    };
    for (const auto& c : cases) {
        // With a reader present a non-blocking open for writing would succeed on the pipe, so
        // ENXIO cannot be the reason for refusal and the file type must be. O_NONBLOCK lets this
        // read end open without a writer.
        const int reader = c.withReader ? ::open(c.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
        bool valid = true;
        int error = 0;
        EXPECT_TRUE(fifo.ReturnsWithoutWaiting([&] {
            Win32::WriteFile file(c.path.wstring());
            valid = file.Valid();
            // Taken inside the function, before closing descriptors or test output can overwrite
            // errno.
            error = errno;
        })) << c.path;
        EXPECT_FALSE(valid) << c.path;
        EXPECT_EQ(error, c.error) << c.path;
        if (reader >= 0) ::close(reader);
    }
    EXPECT_TRUE(std::filesystem::is_fifo(fifo.Path()));
}

TEST(RaiiMalloc, GivesABlockOrThrowsWithTheSize) {
    Win32::RaiiMalloc block(64);
    EXPECT_NE(block.Get(), nullptr);
    EXPECT_EQ(block.Size(), 64u);
    // The largest 64-bit size cannot be allocated, which forces the failure; the message gives it
    // in decimal.
    const std::uint64_t huge = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(ThrownText([&] { Win32::RaiiMalloc b(huge); }), L"Failed malloc() for 18446744073709551615 bytes");
}

// Length starts at the full capacity, as a system call with an in/out size expects, and GetResult
// cuts the buffer to whatever it holds at that moment. 1024 is still accepted, and 1025 throws
// because it would reach past the buffer.
TEST(ApiStrInOut, GivesTheStoredLengthUpToTheBufferSize) {
    Win32::ApiStrInOut s;
    EXPECT_EQ(s.Length(), 1024u);
    EXPECT_EQ(s.GetResult(), std::wstring(1024, L'\0'));
    s.Buffer()[0] = L'a';
    s.Buffer()[1] = L'b';
    s.Length() = 2;
    EXPECT_EQ(s.GetResult(), L"ab");
    s.Length() = 0;
    EXPECT_EQ(s.GetResult(), L"");
    s.Length() = 1025;
    EXPECT_EQ(ThrownText([&] { s.GetResult(); }), L"ApiStrInOut bad output string size");
}

}  // namespace
