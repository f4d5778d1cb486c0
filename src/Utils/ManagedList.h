#pragma once

#include <cstddef>
#include <functional>
#include <unordered_set>
#include <vector>

#include "ESS/Assert.h"

// ESS_ASSERT, with the fatal end spelled out: the assertion path only leaves through a
// hook's exception, and saying so keeps the compiler from analysing the impossible
// fall-through (g++ 12 reports out-of-bounds vector moves on it).
#define UTILS_MANAGED_LIST_ASSERT(cond)                                    \
    do {                                                                   \
        if (!(cond)) [[unlikely]] {                                        \
            ::ESS::DoAssert(::ESS::ToWide(#cond), ESS_LOCATION, true);     \
            ::ESS::AbortAfterAssert();                                     \
        }                                                                  \
    } while (false)

namespace Utils {

// An index-addressed list of T*. An owning list deletes every object whose slot it
// deletes, overwrites or drops, and the rest when it dies. Every check runs before the
// list changes, so an operation refused by an assertion (under a rethrowing hook) leaves
// the list as it was. An owning list never holds one object twice; it keeps the set of
// the pointers it holds beside the slots, so that check costs no scan of the list.
template <class T>
class ManagedList {
public:
    explicit ManagedList(bool ownsItems = true, bool allowNullItems = false, std::size_t reserveCount = 0)
        : m_ownsItems(ownsItems), m_allowNullItems(allowNullItems) {
        if (reserveCount > 0) m_list.reserve(reserveCount);
    }

    ~ManagedList() { Resize(0); }

    ManagedList(const ManagedList&) = delete;
    ManagedList& operator=(const ManagedList&) = delete;

    std::size_t Size() const { return m_list.size(); }
    bool IsEmpty() const { return m_list.empty(); }
    std::size_t Capacity() const { return m_list.capacity(); }
    bool OwnsItems() const { return m_ownsItems; }
    bool AllowsNullItems() const { return m_allowNullItems; }

    void Add(T* item) {
        if (!m_allowNullItems) UTILS_MANAGED_LIST_ASSERT(item != 0);
        UTILS_MANAGED_LIST_ASSERT(!WouldHoldTwice(item, m_list.size()));
        Remember(item);
        try {
            m_list.push_back(item);
        } catch (...) {
            Forget(item);
            throw;
        }
    }

    void AddEmptyItems(std::size_t count) {
        UTILS_MANAGED_LIST_ASSERT(m_allowNullItems);
        const std::size_t newSize = m_list.size() + count;
        if (m_list.capacity() < newSize) m_list.reserve(newSize);
        m_list.resize(newSize, nullptr);
    }

    T* operator[](std::size_t index) const {
        UTILS_MANAGED_LIST_ASSERT(index < m_list.size());
        return m_list[index];
    }

    // Setting the pointer a slot already holds changes nothing (the object stays alive).
    void Set(std::size_t indx, T* pNewItem) {
        UTILS_MANAGED_LIST_ASSERT(IndexInRange(indx));
        if (!m_allowNullItems) UTILS_MANAGED_LIST_ASSERT(pNewItem != 0);
        if (m_list[indx] == pNewItem) return;
        UTILS_MANAGED_LIST_ASSERT(!WouldHoldTwice(pNewItem, indx));
        Remember(pNewItem);
        T* old = m_list[indx];
        m_list[indx] = pNewItem;
        Forget(old);
        DeleteItem(old);
    }

    void Delete(std::size_t index) { DoDelete(index, true); }

    // Without removeSlot the slot stays in place (DeleteRange removes the slots itself).
    void DoDelete(std::size_t index, bool removeSlot) {
        UTILS_MANAGED_LIST_ASSERT(IndexInRange(index));
        T* item = m_list[index];
        m_list[index] = nullptr;
        if (removeSlot) m_list.erase(m_list.begin() + static_cast<std::ptrdiff_t>(index));
        Forget(item);
        DeleteItem(item);
    }

    // The half-open range [from, to); from must name an existing slot.
    void DeleteRange(std::size_t from, std::size_t to) {
        UTILS_MANAGED_LIST_ASSERT(from < m_list.size());
        UTILS_MANAGED_LIST_ASSERT(to <= m_list.size());
        UTILS_MANAGED_LIST_ASSERT(from <= to);
        for (std::size_t i = from; i < to; ++i) DoDelete(i, false);
        if (from != to) {
            m_list.erase(m_list.begin() + static_cast<std::ptrdiff_t>(from),
                         m_list.begin() + static_cast<std::ptrdiff_t>(to));
        }
    }

    void Resize(std::size_t newSize) {
        if (newSize == m_list.size()) return;
        if (newSize > m_list.size()) {
            UTILS_MANAGED_LIST_ASSERT(m_allowNullItems);
            if (m_list.capacity() < newSize) m_list.reserve(newSize);
            m_list.resize(newSize, nullptr);
        } else {
            DeleteRange(newSize, m_list.size());
        }
        UTILS_MANAGED_LIST_ASSERT(m_list.size() == newSize);
    }

    void Clear() { Resize(0); }

    // Takes the object out alive; the caller owns it from then on.
    // An index outside the list raises std::out_of_range.
    T* Detach(std::size_t index) {
        T* item = m_list.at(index);
        m_list.erase(m_list.begin() + static_cast<std::ptrdiff_t>(index));
        Forget(item);
        return item;
    }

    // The first slot holding exactly this pointer (null finds the first null slot), or -1.
    int Find(const T* item) const {
        for (std::size_t i = 0; i < m_list.size(); ++i) {
            if (m_list[i] == item) return static_cast<int>(i);
        }
        return -1;
    }

    // Visits the slots in order; the size is read afresh before each step, so slots that
    // fn appends are visited too.
    void ForEach(const std::function<void(T&)>& fn) {
        UTILS_MANAGED_LIST_ASSERT(!m_allowNullItems);
        for (std::size_t i = 0; i < Size(); ++i) {
            T* item = (*this)[i];
            ESS_CHECKED_CALL(fn, *item);
        }
    }

private:
    bool IndexInRange(std::size_t i) const { return i < m_list.size(); }

    // True when an owning list already holds item in a slot other than exceptIndex.
    bool WouldHoldTwice(const T* item, std::size_t exceptIndex) const {
        if (!m_ownsItems || item == nullptr || !m_held.contains(item)) return false;
        return exceptIndex >= m_list.size() || m_list[exceptIndex] != item;
    }

    // Only an owning list keeps the set; null slots are not in it.
    void Remember(const T* item) {
        if (m_ownsItems && item != nullptr) m_held.insert(item);
    }
    void Forget(const T* item) {
        if (m_ownsItems && item != nullptr) m_held.erase(item);
    }

    void DeleteItem(T* item) {
        if (m_ownsItems) delete item;
    }

    const bool m_ownsItems;
    const bool m_allowNullItems;
    std::vector<T*> m_list;
    std::unordered_set<const T*> m_held;
};

}  // namespace Utils

#undef UTILS_MANAGED_LIST_ASSERT
