#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <future>
#include <thread>

#include "Platform/LinuxImpl/ThreadMessageQueue.h"

namespace {

std::uint32_t OwnThreadId() { return static_cast<std::uint32_t>(::gettid()); }

TEST(ThreadMessageQueue, PostsArriveInOrderAndQuitEndsTheWait) {
    Win32::EnsureThreadMessageQueue();
    ASSERT_TRUE(Win32::PostThreadMessage(OwnThreadId(), 0x0400, 7, -3));
    // From another thread of the process as well.
    std::thread([target = OwnThreadId()] {
        EXPECT_TRUE(Win32::PostThreadMessage(target, Win32::c_wmQuit, 0, 0));
    }).join();

    Win32::ThreadMessage message;
    ASSERT_EQ(Win32::GetThreadMessage(message), 1);
    EXPECT_EQ(message.m_message, 0x0400u);
    EXPECT_EQ(message.m_wParam, 7u);
    EXPECT_EQ(message.m_lParam, -3);
    EXPECT_EQ(message.m_window, 0u);
    ASSERT_EQ(Win32::GetThreadMessage(message), 0);
    EXPECT_EQ(message.m_message, Win32::c_wmQuit);
}

TEST(ThreadMessageQueue, AWaitingThreadIsWokenByAPost) {
    std::promise<std::uint32_t> started;
    std::promise<int> got;
    std::thread waiter([&] {
        Win32::EnsureThreadMessageQueue();
        started.set_value(OwnThreadId());
        Win32::ThreadMessage message;
        got.set_value(Win32::GetThreadMessage(message));
    });
    const std::uint32_t target = started.get_future().get();
    EXPECT_TRUE(Win32::PostThreadMessage(target, Win32::c_wmQuit, 0, 0));
    auto result = got.get_future();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(result.get(), 0);
    waiter.join();
}

TEST(ThreadMessageQueue, ThreadsWithoutAQueueRefusePosts) {
    // A thread of this process that never asked for a queue, and a thread that is gone.
    std::promise<std::uint32_t> id;
    std::promise<void> release;
    std::thread plain([&] {
        id.set_value(OwnThreadId());
        release.get_future().wait();
    });
    const std::uint32_t plainId = id.get_future().get();
    errno = 0;
    EXPECT_FALSE(Win32::PostThreadMessage(plainId, Win32::c_wmQuit, 0, 0));
    EXPECT_EQ(errno, ESRCH);
    release.set_value();
    plain.join();

    // A queue goes with its thread.
    std::uint32_t endedId = 0;
    std::thread([&] {
        Win32::EnsureThreadMessageQueue();
        endedId = OwnThreadId();
    }).join();
    errno = 0;
    EXPECT_FALSE(Win32::PostThreadMessage(endedId, 0x0400, 0, 0));
    EXPECT_EQ(errno, ESRCH);
}

TEST(ThreadMessageQueue, AFullQueueRefusesMore) {
    Win32::EnsureThreadMessageQueue();
    for (std::size_t i = 0; i < Win32::c_threadQueueLimit; ++i) {
        ASSERT_TRUE(Win32::PostThreadMessage(OwnThreadId(), 0x0401, i, 0));
    }
    errno = 0;
    EXPECT_FALSE(Win32::PostThreadMessage(OwnThreadId(), 0x0401, 0, 0));
    EXPECT_EQ(errno, EAGAIN);
    Win32::ThreadMessage message;
    ASSERT_EQ(Win32::GetThreadMessage(message), 1);
    EXPECT_EQ(message.m_wParam, 0u);
    EXPECT_TRUE(Win32::PostThreadMessage(OwnThreadId(), 0x0401, 0, 0));  // room again
}

TEST(ThreadMessageQueue, WhoMayPostFromAnotherProcess) {
    struct Case {
        std::uint32_t sender;
        std::uint32_t owner;
        bool allowed;
    };
    const Case cases[] = {{1000, 1000, true}, {0, 1000, true}, {1001, 1000, false}, {1000, 0, false}, {0, 0, true}};
    for (const Case& c : cases)
        EXPECT_EQ(Win32::details::MayPost(c.sender, c.owner), c.allowed) << c.sender << " " << c.owner;
    EXPECT_EQ(Win32::details::QueueSocketName(4242), "velorin-vdi.msgq.4242");
}

}  // namespace
