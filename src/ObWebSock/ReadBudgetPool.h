#pragma once

// The bytes that several groups' read budgets (at the host service: every account's budget of
// one side) may hold together, shared fairly. A group's charge that takes the pool past its
// bound is refused when the group would then hold more than its share (the bound over the
// groups holding some bytes, itself counted); a group within its share, and a budget made
// exempt (root's), are bounded by their own limits alone, so no set of other groups can hold
// them back. A group held back by the pool reads on as the pool's bytes drain below the bound,
// or as its share grows when other groups hold nothing any more.
//
// Accounts within their shares may take the pool past its bound: while the same groups hold
// bytes, by at most their shares (the bound once more); each group arriving later adds its
// share of the bound, which shrinks as they come.
//
// Past the bound, every group could hold part of a message and wait for the others' bytes:
// one group at a time that holds its large-message turn (ReadBudget::Turn) may go on past its
// share, on its own budget alone (the overdraft), until its bytes are back within its share or
// the pool's within the bound. The pool then holds at most the bound, the shares and one
// group's budget. While a group whose bytes do not drain (its peer stopped) keeps the
// overdraft, the others' messages larger than their shares wait until the pool's bytes drain
// below its bound.
//
// Thread-safe. Usage:
//     const auto pool = std::make_shared<ReadBudgetPool>(64 << 20);
//     const auto budget = ReadBudget::Make(64 << 20, {}, pool, uid == 0);

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace ObWebSock {

class ReadBudget;

class ReadBudgetPool {
public:
    explicit ReadBudgetPool(std::size_t bound) : m_bound(bound) {}
    ReadBudgetPool(const ReadBudgetPool&) = delete;
    ReadBudgetPool& operator=(const ReadBudgetPool&) = delete;

    std::size_t Bound() const { return m_bound; }
    std::size_t Held() const;
    // The groups that hold some bytes.
    std::size_t Groups() const;
    // The most bytes held at once since the pool was made.
    std::size_t Peak() const;

private:
    friend class ReadBudget;

    // With m_lock held: whether a group holding groupHeld may take bytes more.
    bool AdmitsLocked(std::size_t groupHeld, std::size_t bytes, bool exempt) const;
    // With m_lock held: a group's bytes went from `before` to `after`.
    void MoveLocked(const ReadBudget& group, std::size_t before, std::size_t after);
    // The budget has a waiter that the pool may hold back: woken as the pool drains.
    void ListWaiting(const std::shared_ptr<ReadBudget>& budget);
    // After a release: the listed budgets look at their waiters again.
    void WakeWaiting();

    const std::size_t m_bound;
    mutable std::mutex m_lock;  // taken after a budget's own lock, never before it
    std::size_t m_held = 0;
    std::size_t m_groups = 0;
    std::size_t m_peak = 0;
    // The group past its share; only compared (it holds bytes, so it is there).
    const ReadBudget* m_overdraft = nullptr;
    std::atomic<std::size_t> m_listed{0};  // read without the lock on every release
    std::vector<std::weak_ptr<ReadBudget>> m_waiting;
};

}  // namespace ObWebSock
