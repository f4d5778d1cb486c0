/*
 * Checks the ownership rules of a descriptor wrapper on real pipes: one owner at a time, one
 * close, and an empty state of -1. Whether a descriptor is open is asked from the kernel, so a
 * missed close shows up as well as a close too many. A number that cannot be open provokes failing
 * closes.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <utility>

#include "Platform/AbortProcess.h"
#include "Platform/UniqueFd.h"

namespace {

// F_GETFD changes nothing and fails for a number that is not open.
bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// Both ends of a fresh pipe, each held by nobody yet.
std::pair<int, int> RawPipe() {
    int fds[2] = {-1, -1};
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    return {fds[0], fds[1]};
}

// A number no descriptor of this process can have.
constexpr int c_neverOpen = 1 << 30;

TEST(UniqueFd, EveryWayOfLettingGoClosesTheHeldDescriptorOnce) {
    struct Case {
        const char* name;
        std::function<void(Platform::UniqueFd&, int other)> letGo;
        // True when the wrapper ends up holding `other`; it decides who closes that end and what
        // Get() must give.
        bool otherTakenOver;
    };
    const Case cases[] = {
        {"destroyed", [](Platform::UniqueFd& fd, int) { Platform::UniqueFd gone(std::move(fd)); }, false},
        {"reset to none", [](Platform::UniqueFd& fd, int) { fd.Reset(); }, false},
        {"reset to another", [](Platform::UniqueFd& fd, int other) { fd.Reset(other); }, true},
        {"assigned another", [](Platform::UniqueFd& fd, int other) { fd = Platform::UniqueFd(other); }, true},
        {"closed", [](Platform::UniqueFd& fd, int) { EXPECT_EQ(fd.Close(), 0); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [held, other] = RawPipe();
        {
            Platform::UniqueFd fd(held);
            // Afterwards the held end must be closed, while the other end is open in every case,
            // whether taken over or never touched.
            c.letGo(fd, other);
            EXPECT_FALSE(IsOpen(held));
            EXPECT_EQ(fd.Get(), c.otherTakenOver ? other : -1);
            EXPECT_TRUE(IsOpen(other));
        }
        // Leaving the scope destroyed the wrapper, so a descriptor it took over is closed by now.
        // Otherwise it still belongs to the test, which closes it next.
        EXPECT_EQ(IsOpen(other), !c.otherTakenOver);
        if (!c.otherTakenOver) ::close(other);
    }
}

TEST(UniqueFd, AMoveHandsOverTheDescriptorAndLeavesTheSourceEmpty) {
    const auto [readEnd, writeEnd] = RawPipe();
    Platform::UniqueFd first(readEnd);
    Platform::UniqueFd second(std::move(first));
    EXPECT_FALSE(first.Valid());
    EXPECT_EQ(second.Get(), readEnd);

    Platform::UniqueFd third(writeEnd);
    third = std::move(second);  // the write end is closed, the read end moves on
    EXPECT_FALSE(IsOpen(writeEnd));
    EXPECT_FALSE(second);
    ASSERT_EQ(third.Get(), readEnd);
    // Moving an object onto itself must neither close the descriptor nor lose it.
    auto& self = third;
    third = std::move(self);
    EXPECT_TRUE(IsOpen(readEnd));
    EXPECT_EQ(third.Get(), readEnd);
}

TEST(UniqueFd, AReleasedDescriptorStaysOpenForItsNewOwner) {
    const auto [readEnd, writeEnd] = RawPipe();
    int released = -1;
    {
        Platform::UniqueFd fd(readEnd);
        // After Release the wrapper is empty and its destructor closes nothing; closing is up to
        // the caller.
        released = fd.Release();
        EXPECT_FALSE(fd.Valid());
    }
    EXPECT_EQ(released, readEnd);
    EXPECT_TRUE(IsOpen(readEnd));
    ::close(readEnd);
    ::close(writeEnd);
}

TEST(UniqueFd, NegativeValuesAreNoDescriptorAndAreNeverClosed) {
    // Any negative value is stored as -1, so -7 reads back as -1, and Close reports success with
    // nothing to close.
    for (const int value : {-1, -7}) {
        Platform::UniqueFd fd(value);
        EXPECT_FALSE(fd.Valid());
        EXPECT_EQ(fd.Get(), -1);
        EXPECT_EQ(fd.Close(), 0);
    }
}

TEST(UniqueFd, AFailedCloseIsReportedByCloseAndLeavesErrnoAloneOtherwise) {
    Platform::UniqueFd reported(c_neverOpen);
    EXPECT_EQ(reported.Close(), EBADF);
    EXPECT_FALSE(reported.Valid());

    // An error path drops the descriptor and still reports the earlier failure.
    {
        Platform::UniqueFd dropped(c_neverOpen);
        // Set after construction, so the failing close in the destructor would replace it with
        // EBADF if errno were not kept.
        errno = ENOSPC;
    }
    EXPECT_EQ(errno, ENOSPC);
    Platform::UniqueFd reset(c_neverOpen);
    errno = EACCES;
    // Reset drops the old descriptor just as the destructor does, so it must preserve errno too.
    // Only Close hands the error to the caller, as its result.
    reset.Reset();
    EXPECT_EQ(errno, EACCES);
}

// Closing the old number and then keeping the same one would leave the wrapper with a closed
// descriptor, so the call stops the process. Negative values stay allowed, as the first half of
// the condition says.
TEST(UniqueFdDeathTest, ResettingToTheHeldNumberIsFatal) {
    const auto pipeEnds = RawPipe();
    EXPECT_EXIT(
        {
            Platform::UniqueFd fd(pipeEnds.first);
            fd.Reset(pipeEnds.first);
        },
        testing::ExitedWithCode(Platform::c_fatalExitCode), "fd < 0 \\|\\| fd != m_fd");
}

}  // namespace
