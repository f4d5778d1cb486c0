#pragma once

// The bytes that a group of connections (at the host service: one account's) may hold of
// what they read: the messages being read, and the messages read until their last copy is
// gone (waiting in an owner's queue, or being written to another connection). A connection
// that has a budget reads a message piece by piece, each piece charged before it is read;
// past the limit it reads nothing more until the group's bytes drain, so its peer waits in
// its own socket and nothing is dropped. Thread-safe: the connections may run on any threads.
//
// A message larger than a piece is read by one connection of the group at a time (the
// large-message turn): two half-read messages could otherwise hold the whole budget and
// wait for each other for ever. With a limit of at least the largest message plus the
// pieces of the group's other connections, every message can be read once the group's
// earlier messages have drained.
//
// A budget may share a pool with other groups' (ReadBudgetPool): its charges then need room
// in the pool too, by the pool's rule of shares.
//
// Usage:
//     auto budget = ReadBudget::Make(64 << 20);
//     ReadBudget::Charge charge(budget);
//     if (!charge.Grow(4096)) budget->WaitFor(4096, false, wake);  // wake: retry later

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace ObWebSock {

class ReadBudgetPool;

class ReadBudget : public std::enable_shared_from_this<ReadBudget> {
public:
    // Bytes held against a budget until given back or destroyed; moves, never copies. One
    // made without a budget counts bytes and holds nothing.
    class Charge {
    public:
        Charge() = default;
        explicit Charge(std::shared_ptr<ReadBudget> budget) : m_budget(std::move(budget)) {}
        Charge(Charge&& other) noexcept;
        Charge& operator=(Charge&& other) noexcept;
        Charge(const Charge&) = delete;
        Charge& operator=(const Charge&) = delete;
        ~Charge() { Shrink(m_bytes); }

        std::size_t Bytes() const { return m_bytes; }
        const std::shared_ptr<ReadBudget>& Budget() const { return m_budget; }
        // Adds the bytes when the budget has room for them; false (nothing added) when not.
        [[nodiscard]] bool Grow(std::size_t bytes);
        // Gives back that many bytes (at most what it holds).
        void Shrink(std::size_t bytes);
        // Moves that many of its bytes (at most what it holds) into a charge of their own.
        Charge Split(std::size_t bytes);

    private:
        std::shared_ptr<ReadBudget> m_budget;
        std::size_t m_bytes = 0;
    };

    // The large-message turn while held (see above); released when destroyed.
    class Turn {
    public:
        Turn() = default;
        Turn(Turn&& other) noexcept : m_budget(std::move(other.m_budget)) {}
        Turn& operator=(Turn&& other) noexcept;
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        ~Turn() { Release(); }
        explicit operator bool() const { return m_budget != nullptr; }
        void Release();

    private:
        friend class ReadBudget;
        explicit Turn(std::shared_ptr<ReadBudget> budget) : m_budget(std::move(budget)) {}
        std::shared_ptr<ReadBudget> m_budget;
    };

    using Wake = std::function<void()>;

    // A pause of the group's reading begins: a connection had to wait while none was waiting;
    // called on that connection's thread. byPool: the budget had room, the pool held it back.
    using PauseFn = std::function<void(bool byPool)>;

    // onPause may be empty; pool (may be null): the pool the budget's bytes are held in too;
    // poolExempt: the pool never holds the budget back (its bytes still count in the pool).
    static std::shared_ptr<ReadBudget> Make(std::size_t limit, PauseFn onPause = {},
                                            std::shared_ptr<ReadBudgetPool> pool = nullptr, bool poolExempt = false);

    std::size_t Limit() const { return m_limit; }
    std::size_t Held() const { return m_held.load(std::memory_order_relaxed); }
    // The most bytes held at once since the budget was made.
    std::size_t Peak() const { return m_peak.load(std::memory_order_relaxed); }
    // The waiters not woken yet (those whose owners have gone included).
    std::size_t Waiting() const { return m_waiterCount.load(std::memory_order_acquire); }

    // The turn, when no other holder has it; empty otherwise.
    Turn TryTakeTurn();

    // Calls wake once, when `bytes` more fit (and, with turn, the turn is free): from the
    // thread that frees them, or from this call when they fit already. The budget keeps only
    // a weak reference: a waiter whose owner has gone is forgotten. A woken waiter is not
    // given the bytes: it asks again, and waits again should another have taken them first.
    void WaitFor(std::size_t bytes, bool turn, const std::shared_ptr<Wake>& wake);

    ~ReadBudget();
    ReadBudget(const ReadBudget&) = delete;
    ReadBudget& operator=(const ReadBudget&) = delete;

private:
    friend class ReadBudgetPool;

    ReadBudget(std::size_t limit, PauseFn onPause, std::shared_ptr<ReadBudgetPool> pool, bool poolExempt);

    bool TryAdd(std::size_t bytes);
    void Sub(std::size_t bytes);
    // Whether bytes more fit the limit (and the pool) with held bytes held; with the pool's
    // lock held. claim: a charge that needs the pool's overdraft (ReadBudgetPool) takes it.
    bool Fits(std::size_t held, std::size_t bytes, bool claim);
    void WakeThoseThatFit();

    struct Waiter {
        std::size_t m_bytes;
        bool m_turn;
        std::weak_ptr<Wake> m_wake;
    };

    const std::size_t m_limit;
    const PauseFn m_onPause;
    const std::shared_ptr<ReadBudgetPool> m_pool;
    const bool m_poolExempt;
    bool m_poolListed = false;  // guarded by the pool's lock
    std::atomic<std::size_t> m_held{0};
    std::atomic<std::size_t> m_peak{0};
    std::atomic<bool> m_turnTaken{false};
    std::atomic<std::size_t> m_waiterCount{0};  // read without the lock on every release
    std::mutex m_lock;
    std::vector<Waiter> m_waiters;  // in the order they came
};

}  // namespace ObWebSock
