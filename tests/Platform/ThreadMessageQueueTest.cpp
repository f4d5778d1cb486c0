#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "ChildSupport.h"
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

TEST(ThreadMessageQueue, PeekTakesOneMessageWithoutWaiting) {
    Win32::ThreadMessage message;
    EXPECT_FALSE(Win32::PeekThreadMessage(message));
    ASSERT_TRUE(Win32::PostThreadMessage(OwnThreadId(), 0x02B1, 4, 0));
    ASSERT_TRUE(Win32::PostThreadMessage(OwnThreadId(), Win32::c_wmQuit, 0, 0));
    ASSERT_TRUE(Win32::PeekThreadMessage(message));
    EXPECT_EQ(message.m_message, 0x02B1u);
    EXPECT_EQ(message.m_wParam, 4u);
    ASSERT_TRUE(Win32::PeekThreadMessage(message));
    EXPECT_EQ(message.m_message, Win32::c_wmQuit);
    EXPECT_FALSE(Win32::PeekThreadMessage(message));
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

constexpr uid_t c_nobody = 65534;

// A thread of this process that makes its queue when told to and hands over the first
// message it gets; a message that never comes is replaced by one from within the
// process after a bounded wait, so the thread always ends.
class QueueOwner {
public:
    QueueOwner()
        : m_thread([this] {
              m_id.set_value(OwnThreadId());
              if (!m_makeQueue.get_future().get()) return;
              Win32::EnsureThreadMessageQueue();
              m_queueMade.set_value();
              Win32::ThreadMessage message;
              static_cast<void>(Win32::GetThreadMessage(message));
              m_got.set_value(message);
          }),
          m_threadId(m_id.get_future().get()) {}
    ~QueueOwner() {
        if (!m_queueAsked) {
            m_makeQueue.set_value(false);
        } else if (!m_messageTaken) {
            static_cast<void>(FirstMessage());
        }
        m_thread.join();
    }
    QueueOwner(const QueueOwner&) = delete;
    QueueOwner& operator=(const QueueOwner&) = delete;

    std::uint32_t Id() const { return m_threadId; }
    void MakeQueue() {
        m_queueAsked = true;
        m_makeQueue.set_value(true);
        m_queueMade.get_future().wait();
    }
    Win32::ThreadMessage FirstMessage() {
        m_messageTaken = true;
        std::future<Win32::ThreadMessage> got = m_got.get_future();
        if (got.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            EXPECT_TRUE(Win32::PostThreadMessage(m_threadId, 0x0400, 0, 0)) << "the message never came";
        }
        return got.get();
    }

private:
    std::promise<std::uint32_t> m_id;
    std::promise<bool> m_makeQueue;
    std::promise<void> m_queueMade;
    std::promise<Win32::ThreadMessage> m_got;
    bool m_queueAsked = false;
    bool m_messageTaken = false;
    std::thread m_thread;
    const std::uint32_t m_threadId;
};

// Output lines of a child up to the given one (included); stops at a time-out or the end.
std::vector<std::string> LinesUpTo(Testing::PipedChild& child, const std::string& last) {
    std::vector<std::string> lines;
    for (;;) {
        lines.push_back(child.ReadLine());
        if (lines.back() == last || lines.back() == "<timeout>" || lines.back() == "<eof>") return lines;
    }
}

// Posts from other processes, with a second account in play (root only).
class ThreadMessageQueueAccounts : public testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "a second account needs root";
    }
};

TEST_F(ThreadMessageQueueAccounts, ASquatterOfAnotherAccountGetsNothingMeantForOurQueues) {
    // One thread that makes its queue after the squatter has taken what it could, and one
    // that never has a queue.
    QueueOwner owner;
    QueueOwner without;
    std::vector<std::string> addresses;
    const std::filesystem::path folder = Win32::details::QueueEndpointFolder();
    ASSERT_FALSE(folder.empty());
    for (const std::uint32_t id : {owner.Id(), without.Id()}) {
        addresses.push_back("@velorin-vdi.msgq." + std::to_string(id));  // a name any account can take
        addresses.push_back((folder / std::to_string(id)).string());
    }
    std::vector<std::string> args = {"msgq-squat"};
    args.insert(args.end(), addresses.begin(), addresses.end());
    Testing::PipedChild squatter(args, c_nobody);
    const std::vector<std::string> squatted = LinesUpTo(squatter, "ready");
    ASSERT_EQ(squatted.back(), "ready");
    for (std::size_t i = 1; i < addresses.size(); i += 2) {
        EXPECT_EQ(squatted[i], "refused " + addresses[i] + ": Permission denied");
    }
    owner.MakeQueue();

    Testing::PipedChild toOwner({"msgq-post", std::to_string(owner.Id()), "7"});
    EXPECT_EQ(toOwner.ReadLine(), "posted");
    const Win32::ThreadMessage message = owner.FirstMessage();
    EXPECT_EQ(message.m_message, 0x0400u);
    EXPECT_EQ(message.m_wParam, 7u) << testing::PrintToString(squatted);

    // A post that cannot reach the owner's own queue is an error, whoever holds its old name.
    Testing::PipedChild toNone({"msgq-post", std::to_string(without.Id()), "8"});
    EXPECT_EQ(toNone.ReadLine().rfind("error:", 0), 0u);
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

    // The queue's socket applies it to what arrives: another account that holds a socket
    // connected to the queue (it cannot open one itself) is not heard, the account is.
    if (::geteuid() != 0) GTEST_SKIP() << "a second account needs root";
    QueueOwner owner;
    owner.MakeQueue();
    Testing::PipedChild stranger({"msgq-send-as", std::to_string(owner.Id()), std::to_string(c_nobody), "1"});
    EXPECT_EQ(stranger.ReadLine(), "sent");
    Testing::PipedChild same({"msgq-post", std::to_string(owner.Id()), "2"});
    EXPECT_EQ(same.ReadLine(), "posted");
    EXPECT_EQ(owner.FirstMessage().m_wParam, 2u);
}

}  // namespace
