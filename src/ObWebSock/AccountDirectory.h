#pragma once

// What the host's user database says of uids, asked on a thread of its own, so that no caller
// waits for it: a directory (LDAP, SSSD, a slow name-service module) may take milliseconds a
// uid, and a process in a user namespace may give each connection another uid. Known() tells
// what is known now and queues a uid not known yet; the thread asks the queued uids one at a
// time, in turns between blocks of 65,536 uids (the size of a user namespace's usual
// subordinate range), so one account's subordinate uids, however many, take one or two turns
// among the others (an account's own uid is asked within a few of theirs). The queue holds
// at most c_queuedPerBlock uids of a block and c_queuedMax in all; a uid past them is asked at
// a later Known(). An answer is kept a minute (for c_knownMax uids at most), and given on
// after that while the thread asks again. A database that could not be asked is no verdict:
// the uid counts as an account, and it is asked again after c_failedFor (never remembered as
// without one). Thread-safe.
//
// Usage:
//     AccountDirectory directory([](std::uint32_t uid) { return AccountHasEntry(uid); });
//     if (directory.Known(uid) == AccountDirectory::Answer::Unknown) countAsStranger();

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace ObWebSock {

class AccountDirectory {
public:
    using Clock = std::chrono::steady_clock;
    // Whether uid has an entry in the user database; nothing when it could not be asked. May
    // take its time; run on the directory's thread only.
    using AskFn = std::function<std::optional<bool>(std::uint32_t uid)>;
    // Told on the directory's thread after each answer stored (a failed ask: an account).
    using AnsweredFn = std::function<void(std::uint32_t uid, bool hasAccount)>;
    enum class Answer { Unknown, Account, NoAccount };

    static constexpr std::chrono::seconds c_knownFor{60};
    static constexpr std::chrono::seconds c_failedFor{5};
    static constexpr std::size_t c_knownMax = 1u << 17;
    static constexpr std::size_t c_queuedPerBlock = 256;
    static constexpr std::size_t c_queuedMax = 16384;
    static constexpr unsigned c_blockBits = 16;

    // Starts the thread.
    explicit AccountDirectory(AskFn ask);
    // The queued uids are dropped. An ask under way is not waited for: the thread ends after
    // it, telling no one (a directory that does not answer must not hold up an exit).
    ~AccountDirectory();
    AccountDirectory(const AccountDirectory&) = delete;
    AccountDirectory& operator=(const AccountDirectory&) = delete;

    // What is known of uid: Unknown (queued, where there is room) until the thread has its
    // answer; an answer older than c_knownFor is given while it is asked again.
    Answer Known(std::uint32_t uid, Clock::time_point now = Clock::now());
    // answered is told of each answer from now on, until the returned handle is destroyed
    // (which waits for a call under way, so it must not be destroyed inside answered).
    [[nodiscard]] std::shared_ptr<void> OnAnswered(AnsweredFn answered);
    // Waits until no uid is queued or being asked, at most limit; true if so. For tests.
    bool WaitIdle(std::chrono::milliseconds limit);

private:
    struct State;
    static void Run(const std::shared_ptr<State>& state);

    // Shared with the thread, which may outlive the directory inside an ask that does not end.
    std::shared_ptr<State> m_state;
    std::thread m_thread;
};

}  // namespace ObWebSock
