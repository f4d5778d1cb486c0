// What the user database says of uids, asked on the directory's own thread: no caller waits
// for it, a flood of one block's uids does not keep another block's uid waiting, and a
// database that cannot be asked is no verdict.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "ObWebSock/AccountDirectory.h"

namespace {

using ObWebSock::AccountDirectory;
using Answer = AccountDirectory::Answer;
constexpr auto c_limit = std::chrono::seconds(10);

// A user database that answers only while open, and records what it was asked, in order.
class GatedDatabase {
public:
    // Below 70000 an account; 70013 cannot be asked (an error).
    AccountDirectory::AskFn Ask() {
        return [this](std::uint32_t uid) -> std::optional<bool> {
            std::unique_lock<std::mutex> lock(m_lock);
            m_asked.push_back(uid);
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_open; });
            if (uid == 70013) return std::nullopt;
            return uid < 70000;
        };
    }
    void Open() {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_open = true;
        m_changed.notify_all();
    }
    // Waits until count were asked (the last one waits for Open).
    bool WaitAsked(std::size_t count) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, c_limit, [this, count] { return m_asked.size() >= count; });
    }
    std::vector<std::uint32_t> Asked() {
        const std::lock_guard<std::mutex> lock(m_lock);
        return m_asked;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_open = false;
    std::vector<std::uint32_t> m_asked;
};

// A caller never waits for the database, and a uid of another block queued behind a flood of
// one block's uids is asked within a turn or two of theirs; the queue of a block is bounded.
TEST(AccountDirectory, AUidOfAnotherBlockIsAskedWithinTheFloodsFirstTurns) {
    GatedDatabase database;
    AccountDirectory directory(database.Ask());
    EXPECT_EQ(directory.Known(70000), Answer::Unknown);
    ASSERT_TRUE(database.WaitAsked(1));  // the thread waits inside the database now
    const auto before = std::chrono::steady_clock::now();
    for (std::uint32_t uid = 70001; uid < 70001 + 1000; ++uid) EXPECT_EQ(directory.Known(uid), Answer::Unknown);
    EXPECT_EQ(directory.Known(5), Answer::Unknown);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
    database.Open();
    ASSERT_TRUE(directory.WaitIdle(c_limit));
    const std::vector<std::uint32_t> asked = database.Asked();
    // The block's bound: 70000 and the next 256 of its block were queued; the others were not.
    EXPECT_EQ(asked.size(), 1u + AccountDirectory::c_queuedPerBlock + 1u);
    const auto five = std::find(asked.begin(), asked.end(), 5u);
    ASSERT_NE(five, asked.end());
    EXPECT_LE(five - asked.begin(), 2);
    EXPECT_EQ(directory.Known(5), Answer::Account);
    EXPECT_EQ(directory.Known(70001), Answer::NoAccount);
    EXPECT_EQ(directory.Known(70999), Answer::Unknown);  // queued now, there being room
    ASSERT_TRUE(directory.WaitIdle(c_limit));
    EXPECT_EQ(directory.Known(70999), Answer::NoAccount);
}

// A database that cannot be asked counts the uid as an account, and is asked again soon rather
// than a minute later; a plain answer is kept a minute and then asked again while it holds.
TEST(AccountDirectory, AFailedAskIsAnAccountAndAskedAgainSoon) {
    GatedDatabase database;
    database.Open();
    AccountDirectory directory(database.Ask());
    std::vector<std::pair<std::uint32_t, bool>> told;
    std::mutex toldLock;
    {
        const std::shared_ptr<void> listening = directory.OnAnswered([&](std::uint32_t uid, bool hasAccount) {
            const std::lock_guard<std::mutex> lock(toldLock);
            told.emplace_back(uid, hasAccount);
        });
        const auto t0 = AccountDirectory::Clock::now();
        EXPECT_EQ(directory.Known(70013, t0), Answer::Unknown);
        EXPECT_EQ(directory.Known(70014, t0), Answer::Unknown);
        ASSERT_TRUE(directory.WaitIdle(c_limit));
        EXPECT_EQ(directory.Known(70013, t0), Answer::Account);
        EXPECT_EQ(directory.Known(70014, t0), Answer::NoAccount);
        const auto later = t0 + AccountDirectory::c_failedFor + std::chrono::seconds(1);
        EXPECT_EQ(directory.Known(70013, later), Answer::Account);
        EXPECT_EQ(directory.Known(70014, later), Answer::NoAccount);
        ASSERT_TRUE(directory.WaitIdle(c_limit));
        EXPECT_EQ(directory.Known(70014, t0 + AccountDirectory::c_knownFor + std::chrono::seconds(1)),
                  Answer::NoAccount);
        ASSERT_TRUE(directory.WaitIdle(c_limit));
    }
    EXPECT_EQ(directory.Known(70015), Answer::Unknown);  // asked, but no one is listening now
    ASSERT_TRUE(directory.WaitIdle(c_limit));
    EXPECT_EQ(database.Asked(), (std::vector<std::uint32_t>{70013, 70014, 70013, 70014, 70015}));
    const std::lock_guard<std::mutex> lock(toldLock);
    EXPECT_EQ(told, (std::vector<std::pair<std::uint32_t, bool>>{
                        {70013, true}, {70014, false}, {70013, true}, {70014, false}}));
}

// A directory destroyed while its database does not answer does not wait for it.
TEST(AccountDirectory, ItsEndDoesNotWaitForTheDatabase) {
    auto database = std::make_shared<GatedDatabase>();
    {
        AccountDirectory directory([database](std::uint32_t uid) { return database->Ask()(uid); });
        EXPECT_EQ(directory.Known(70000), Answer::Unknown);
        ASSERT_TRUE(database->WaitAsked(1));
    }
    database->Open();  // the thread ends after its ask, telling no one
}

}  // namespace
