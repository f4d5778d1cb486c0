#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "ESS/Assert.h"
#include "ObLogV2/Output/LogFileOutputV2.h"
#include "ObLogV2/Output/LogWriteBehind.h"
#include "Platform/AbortProcess.h"
#include "Support/TempDir.h"

namespace {

using namespace ObLogV2;
using namespace std::chrono_literals;

// Long enough that only a flush, a full buffer or the end of the process writes anything.
constexpr auto c_never = std::chrono::hours(1);
constexpr auto c_waitLimit = 10s;

// What a write-behind wrote, and on which threads.
class Sink {
public:
    LogWriteBehind::WriteFn Fn() {
        return [this](std::string& bytes) {
            const std::lock_guard lock(m_mutex);
            if (m_fail) return false;
            m_text.append(bytes);
            m_lastThread = std::this_thread::get_id();
            m_changed.notify_all();
            return true;
        };
    }
    std::string Text() {
        const std::lock_guard lock(m_mutex);
        return m_text;
    }
    std::thread::id LastThread() {
        const std::lock_guard lock(m_mutex);
        return m_lastThread;
    }
    bool WaitFor(std::size_t size) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, c_waitLimit, [&] { return m_text.size() >= size; });
    }
    void Fail() {
        const std::lock_guard lock(m_mutex);
        m_fail = true;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_text;
    std::thread::id m_lastThread;
    bool m_fail = false;
};

std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Appends to a file with plain writes, as the file devices do.
LogWriteBehind::WriteFn FileWrite(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    return [fd](std::string& bytes) {
        return ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    };
}

TEST(LogWriteBehind, BytesWaitForTheWritersThreadNotForTheCaller) {
    Sink sink;
    LogWriteBehind out(sink.Fn());
    ASSERT_TRUE(out.Append("one\n"));
    ASSERT_TRUE(sink.WaitFor(4));
    EXPECT_EQ(sink.Text(), "one\n");
    EXPECT_NE(sink.LastThread(), std::this_thread::get_id());
}

TEST(LogWriteBehind, FlushAndWritingThroughWriteOnTheCallersThread) {
    Sink sink;
    LogWriteBehind out(sink.Fn(), c_never);
    ASSERT_TRUE(out.Append("a"));
    ASSERT_TRUE(out.Append("b"));
    EXPECT_EQ(sink.Text(), "");
    ASSERT_TRUE(out.Flush());
    EXPECT_EQ(sink.Text(), "ab");
    EXPECT_EQ(sink.LastThread(), std::this_thread::get_id());
    ASSERT_TRUE(out.Append("c"));
    out.WriteThrough();
    EXPECT_EQ(sink.Text(), "abc");
    ASSERT_TRUE(out.Append("d"));
    EXPECT_EQ(sink.Text(), "abcd");
}

// A slow disk holds up the thread that logs rather than the memory growing.
TEST(LogWriteBehind, AppendingTooMuchWaitsUntilItIsWritten) {
    Sink sink;
    LogWriteBehind out(sink.Fn(), c_never);
    ASSERT_TRUE(out.Append("a"));
    ASSERT_TRUE(out.Append(std::string(LogWriteBehind::c_maxPendingBytes, 'x')));
    EXPECT_EQ(sink.Text().size(), LogWriteBehind::c_maxPendingBytes + 1);
}

TEST(LogWriteBehind, AFailedWriteDropsEverythingAfter) {
    Sink sink;
    LogWriteBehind out(sink.Fn(), c_never);
    ASSERT_TRUE(out.Append("kept"));
    ASSERT_TRUE(out.Flush());
    sink.Fail();
    ASSERT_TRUE(out.Append("lost"));
    EXPECT_FALSE(out.Flush());
    EXPECT_FALSE(out.Append("after"));
    EXPECT_FALSE(out.Flush());
    EXPECT_EQ(sink.Text(), "kept");
}

// The writer's batches, flushes of another thread and the appends all meet in one order.
TEST(LogWriteBehind, OrderHoldsWhileTheWriterAndOtherThreadsFlush) {
    Sink sink;
    std::string expected;
    {
        LogWriteBehind out(sink.Fn(), 1ms);
        std::atomic<bool> done{false};
        std::thread flusher([&] {
            while (!done.load()) static_cast<void>(out.Flush());
        });
        for (int i = 0; i < 20000; ++i) {
            const std::string line = std::to_string(i) + "\n";
            expected += line;
            ASSERT_TRUE(out.Append(line));
        }
        done.store(true);
        flusher.join();
    }
    EXPECT_EQ(sink.Text(), expected);
}

// Runs the body in a child process and gives its exit status (bounded: a child that runs on
// is killed).
int RunChild(const std::function<void()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        body();
        ::_exit(0);
    }
    if (pid < 0) return -1;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) ::kill(pid, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // polling a child's end: no event to wait on
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The ends of a process that leave bytes waiting: the fatal stop (before the crash report)
// and exit with a write-behind that is never destroyed, as the log root's devices are not.
TEST(LogWriteBehind, TheEndOfTheProcessWritesWhatWaits) {
    struct Case {
        const char* m_what;
        std::function<void()> m_end;
        int m_status;
    };
    const Case cases[] = {
        {"fatal stop", [] { ESS_HALT("stopping"); }, Platform::c_fatalExitCode},
        {"exit", [] { std::exit(0); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_what);
        Testing::TempDir tmp;
        const std::filesystem::path path = tmp / "out.log";
        const int status = RunChild([&] {
            auto* out = new LogWriteBehind(FileWrite(path), c_never);
            static_cast<void>(out->Append("before the end\n"));
            c.m_end();
        });
        EXPECT_EQ(status, c.m_status);
        EXPECT_EQ(ReadAll(path), "before the end\n");
    }
}

// The program's log file: a batched device keeps its lines back until it is flushed.
TEST(LogFileOutput, ABatchedFileHasItsLinesAfterAFlush) {
    Testing::TempDir tmp;
    const FileOutputResult res = CreateFileOutput(tmp / "batched.log", FileWriteMode::Batched);
    res.m_device->WriteUtf8("first");
    res.m_device->Write(L"second");
    res.m_device->Flush();
    EXPECT_EQ(ReadAll(res.m_path), "\xEF\xBB\xBF" "first\r\nsecond\r\n");
}

}  // namespace
