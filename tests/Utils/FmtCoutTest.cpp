/*
 * Checks how console output is formatted into lines, which bytes reach standard output, and where
 * lines go while a sink is installed or the process is exiting. Two scope guards carry most tests:
 * one puts a collecting sink in front of the console, the other points the standard output
 * descriptor at a temporary file. Both change state shared by the whole process and undo it in
 * their destructors. The file is therefore read back only after the redirecting block has ended,
 * when stdio's buffer has been flushed into it.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Support/AssertionCatcher.h"
#include "Support/TempDir.h"
#include "Utils/DebugLogFile.h"
#include "Utils/FmtCout.h"

namespace {

// Collects the console's lines for its lifetime.
class ConsoleLines {
public:
    ConsoleLines() {
        // The sink keeps a raw pointer to this object, so the object must not move and the sink
        // must be removed before m_lines is destroyed.
        Utils::FmtCout::SetSink([this](const std::wstring& line) { m_lines.push_back(line); });
    }
    ~ConsoleLines() { Utils::FmtCout::SetSink({}); }
    const std::vector<std::wstring>& Lines() const { return m_lines; }

private:
    std::vector<std::wstring> m_lines;
};

// Sends standard output into a file for its lifetime.
class StdoutToFile {
public:
    explicit StdoutToFile(const std::filesystem::path& path) {
        // Text already buffered belongs to the old target; without this flush it would end up in
        // the file.
        std::fflush(stdout);
        // The duplicate keeps the original target open, so the destructor can put it back.
        m_saved = ::dup(STDOUT_FILENO);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, STDOUT_FILENO);
        ::close(fd);
    }
    ~StdoutToFile() {
        // Flush while the descriptor still means the file; after the dup2 the buffered rest would
        // go to the original output.
        std::fflush(stdout);
        ::dup2(m_saved, STDOUT_FILENO);
        ::close(m_saved);
    }

private:
    int m_saved = -1;
};

TEST(FmtOutput, FormatsIntoOneLine) {
    ConsoleLines console;
    Utils::FmtOutput& out = Utils::FmtCout::Instance();
    // Without arguments the text is not treated as a format, so the braces survive.
    out.Add("no values: {} stays");
    out.Add("one value: {}", 42);
    // 1.25 is exact in binary and lies midway between 1.2 and 1.3; the tie goes to the even digit,
    // giving 1.2.
    out.Add("{:.1f} MiB, {}", 1.25, true);
    out.Add(L"wide {} \u00e9", L"text");
    out.Add(L"{}");
    EXPECT_EQ(console.Lines(), (std::vector<std::wstring>{L"no values: {} stays", L"one value: 42", L"1.2 MiB, true",
                                                          L"wide text \u00e9", L"{}"}));
    // The mismatch between an integer format and a text value shows up at run time, as an
    // exception to the caller.
    EXPECT_THROW(out.Add("{:d}", "not a number"), fmt::format_error);
}

TEST(FmtOutput, ANullFormatIsRefused) {
    Testing::AssertionCatcher catcher;
    EXPECT_EQ(catcher.Catch([] { Utils::FmtCout::Instance().Add(static_cast<const char*>(nullptr)); }), L"pVal");
    EXPECT_EQ(catcher.Catch([] { Utils::FmtCout::Instance().Add(static_cast<const wchar_t*>(nullptr), 1); }), L"pVal");
}

TEST(FmtCout, WritesUtf8LinesOnStandardOutput) {
    Testing::TempDir dir;
    {
        StdoutToFile redirect(dir / "out");
        Utils::FmtCout::Instance().Write(std::string("caf\xc3\xa9"));
        // Expected as three bytes for U+4E2D, a space, and four bytes for U+1F600, which lies
        // beyond 16 bits.
        Utils::FmtCout::Instance().Write(std::wstring(L"\u4e2d \U0001F600"));
        // An empty text still makes a line, hence the two line ends that close the expected bytes.
        Utils::FmtCout::Instance().Write(std::string());
    }
    EXPECT_EQ(Testing::ReadBytes(dir / "out"), "caf\xc3\xa9\n\xe4\xb8\xad \xf0\x9f\x98\x80\n\n");
}

TEST(FmtCout, LinesFromTwoThreadsNeverInterleave) {
    Testing::TempDir dir;
    constexpr int lines = 500;
    // Each thread writes one repeated letter, so a foreign character inside a line breaks the
    // comparison below.
    const std::string pattern[2] = {std::string(3000, 'a'), std::string(3000, 'b')};
    {
        StdoutToFile redirect(dir / "out");
        std::vector<std::thread> threads;
        for (int t = 0; t < 2; ++t) {
            // t is captured by value because the loop changes it while the thread may still be
            // starting.
            threads.emplace_back([&, t] {
                for (int i = 0; i < lines; ++i) Utils::FmtCout::Instance().Add("{} {}", pattern[t], i);
            });
        }
        // Joining inside the block makes both threads finish before standard output is restored.
        for (auto& thread : threads) thread.join();
    }
    const std::string content = Testing::ReadBytes(dir / "out");
    // The next expected number per letter; operator[] starts a new letter at 0.
    std::map<char, int> next;
    std::size_t pos = 0;
    while (pos < content.size()) {
        const std::size_t end = content.find('\n', pos);
        ASSERT_NE(end, std::string::npos);
        const std::string line = content.substr(pos, end - pos);
        // An empty line becomes '?', which fails the next check without indexing into nothing.
        const char c = line.empty() ? '?' : line[0];
        ASSERT_TRUE(c == 'a' || c == 'b') << line.substr(0, 20);
        // Also checks each thread's own order: its third line must end in 2, whatever the other
        // thread wrote in between.
        ASSERT_EQ(line, pattern[c - 'a'] + " " + std::to_string(next[c]++));
        pos = end + 1;
    }
    EXPECT_EQ(next['a'], lines);
    EXPECT_EQ(next['b'], lines);
}

TEST(FmtCout, AnEmptySinkRestoresTheConsole) {
    Testing::TempDir dir;
    {
        StdoutToFile redirect(dir / "out");
        {
            // This sink ends before the file redirection does, so the second text must reach the
            // file and the first must not.
            ConsoleLines console;
            Utils::FmtCout::Instance().Write(std::string("to the sink"));
            EXPECT_EQ(console.Lines(), std::vector<std::wstring>{L"to the sink"});
        }
        Utils::FmtCout::Instance().Write(std::string("to the console"));
    }
    EXPECT_EQ(Testing::ReadBytes(dir / "out"), "to the console\n");
}

TEST(ConsolePrint, KeepsAStampedCopyInTheEarlyDebugLog) {
    std::vector<std::wstring> debugLog;
    Utils::DebugLogFile::SetRedirect([&](const std::wstring& line) { debugLog.push_back(line); });
    {
        ConsoleLines console;
        Utils::ConsolePrint("Press any key");
        EXPECT_EQ(console.Lines(), std::vector<std::wstring>{L"Press any key"});
    }
    EXPECT_EQ(debugLog, std::vector<std::wstring>{L"Press any key"});  // the redirect gets the bare text
    // The first redirect refers to the local vector, so it is replaced before the vector goes
    // away; later lines are dropped.
    Utils::DebugLogFile::SetRedirect([](const std::wstring&) {});
}

}  // namespace

namespace {

// Prints from a static destructor, which runs after most of the process is gone.
struct PrintsAtExit {
    // The flag stays false in an ordinary run, which keeps the destructor silent there.
    ~PrintsAtExit() {
        if (active) static_cast<Utils::FmtOutput&>(Utils::FmtCout::Instance()).Add("printed at exit {}", 1);
    }
    bool active = false;
};
PrintsAtExit g_printsAtExit;

// The statement runs in a child process, so the flag is set only there. std::exit runs static
// destructors, and g_printsAtExit then prints.
TEST(FmtCoutDeathTest, PrintsFromStaticDestructorsToo) {
    EXPECT_EXIT(
        {
            ::dup2(STDERR_FILENO, STDOUT_FILENO);  // where the death test looks
            g_printsAtExit.active = true;
            std::exit(0);
        },
        testing::ExitedWithCode(0), "printed at exit 1\n");
}

}  // namespace
