/*
 * Checks that Platform::RetryOnEintr repeats a call while it returns -1 with errno at EINTR, and
 * hands any other outcome straight back. A scripted callable takes the place of a system call and
 * counts its runs, so each case can compare the result, the number of runs and, after a failure,
 * the errno left behind.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "Platform/RetryOnEintr.h"

namespace {

// A call that fails with the given errno values in turn, then succeeds with 5.
struct ScriptedCall {
    std::vector<int> failures;
    int calls = 0;

    ssize_t operator()() {
        // The run count doubles as the index of the next failure: with {EINTR, EBADF} runs one and
        // two fail, and only a third would return 5.
        if (static_cast<std::size_t>(calls) < failures.size()) {
            errno = failures[static_cast<std::size_t>(calls++)];
            return -1;
        }
        ++calls;
        return 5;
    }
};

TEST(RetryOnEintr, RepeatsOnlyCallsThatASignalInterrupted) {
    struct Case {
        std::vector<int> failures;
        ssize_t result;
        int calls;
        int errnoAfter;
    };
    const Case cases[] = {
        {{}, 5, 1, 0},
        {{EINTR}, 5, 2, 0},
        {{EINTR, EINTR, EINTR}, 5, 4, 0},
        {{EAGAIN}, -1, 1, EAGAIN},         // another failure goes back to the caller
        {{EINTR, EBADF}, -1, 2, EBADF},    // even after an interruption
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.failures.size() << " failures, result " << c.result);
        ScriptedCall call{c.failures};
        errno = 0;
        EXPECT_EQ(Platform::RetryOnEintr([&] { return call(); }), c.result);
        EXPECT_EQ(call.calls, c.calls);
        // After a success errno is not compared, since an earlier interrupted run may have left
        // EINTR in it.
        if (c.result < 0) {
            EXPECT_EQ(errno, c.errnoAfter);
        }
    }
}

TEST(RetryOnEintr, AResultOtherThanMinusOneIsNeverRetriedWhateverErrnoSays) {
    int calls = 0;
    errno = EINTR;  // left over from some earlier call
    EXPECT_EQ(Platform::RetryOnEintr([&] {
                  ++calls;
                  return 0;
              }),
              0);
    EXPECT_EQ(calls, 1);
    calls = 0;
    EXPECT_EQ(Platform::RetryOnEintr([&] {
                  ++calls;
                  errno = EINTR;
                  return -2;
              }),
              -2);
    EXPECT_EQ(calls, 1);
}

}  // namespace
