/*
 * Checks a list of raw pointers that may own its objects and may allow null slots. The fixture
 * runs the ownership tests under all four settings of these two flags; it records the objects it
 * makes and counts the live ones, so that at the end a leak shows as a count above zero. Refused
 * calls run inside AssertionCatcher, which returns the text of the failed condition, so rewording
 * a check in the list breaks the strings expected here. The remaining tests cover growth, changes
 * to the list during ForEach, and new objects that reuse an old address.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <string>
#include <vector>

#include "Support/AssertionCatcher.h"
#include "Utils/ManagedList.h"

namespace {

// Counts live objects, so a leak or a double delete shows (ASan sees the latter too).
struct Tracked {
    // The count is held by reference and must outlive the object, whose destructor still writes to
    // it.
    explicit Tracked(int v, int& live) : value(v), liveCount(live) { ++liveCount; }
    ~Tracked() { --liveCount; }
    // A copy would take one off the count in its destructor without having added one.
    Tracked(const Tracked&) = delete;
    Tracked& operator=(const Tracked&) = delete;

    int value;
    int& liveCount;
};

// The fields stand in the order of the list's constructor arguments, and the braced values at the
// end of the suite rely on that order.
struct Flags {
    bool owns;
    bool allowNull;
};

// Each test keeps its list in a local variable, so the list is gone before TearDown runs and an
// owning one has already freed its objects when the count is checked.
class ManagedListFlags : public testing::TestWithParam<Flags> {
protected:
    using List = Utils::ManagedList<Tracked>;

    // The pointer stays in m_made even after an owning list has freed the object, so entries there
    // may dangle; with an owning list they must not be deleted in bulk.
    Tracked* Make(int v) {
        auto* p = new Tracked(v, m_live);
        m_made.push_back(p);
        return p;
    }

    // Frees what a non-owning list left behind; an owning list must have freed all.
    void TearDown() override {
        if (!GetParam().owns) {
            for (Tracked* p : m_made) delete p;
        }
        EXPECT_EQ(m_live, 0);
    }

    // A null slot shows as -1, so tests should not use -1 as an object's value.
    static std::vector<int> Values(const List& list) {
        std::vector<int> out;
        for (std::size_t i = 0; i < list.Size(); ++i) out.push_back(list[i] != nullptr ? list[i]->value : -1);
        return out;
    }

    int m_live = 0;
    std::vector<Tracked*> m_made;
};

TEST_P(ManagedListFlags, DestructionFreesOnlyWhatAnOwningListHolds) {
    {
        List list(GetParam().owns, GetParam().allowNull);
        list.Add(Make(1));
        list.Add(Make(2));
        EXPECT_EQ(m_live, 2);
    }
    EXPECT_EQ(m_live, GetParam().owns ? 0 : 2);
}

TEST_P(ManagedListFlags, SettingTheSamePointerAgainKeepsTheObjectAlive) {
    List list(GetParam().owns, GetParam().allowNull);
    Tracked* p = Make(7);
    list.Add(p);
    // Replacing an item in an owning list frees the old one; when old and new are the same object,
    // that would leave the slot pointing at freed memory.
    list.Set(0, p);
    EXPECT_EQ(m_live, 1);
    EXPECT_EQ(list[0], p);
    EXPECT_EQ(p->value, 7);  // still readable: not deleted
}

TEST_P(ManagedListFlags, AnOwningListRefusesToHoldOneObjectTwice) {
    Testing::AssertionCatcher catcher;
    List list(GetParam().owns, GetParam().allowNull);
    Tracked* a = Make(1);
    Tracked* b = Make(2);
    list.Add(a);
    list.Add(b);
    // Both results are collected first, because the same two calls must be refused for an owning
    // list, which would otherwise free the object twice, and accepted for the other.
    const auto addTwice = catcher.Catch([&] { list.Add(a); });
    const auto setTwice = catcher.Catch([&] { list.Set(1, a); });
    if (GetParam().owns) {
        EXPECT_EQ(addTwice, L"!WouldHoldTwice(item, m_list.size())");
        EXPECT_EQ(setTwice, L"!WouldHoldTwice(pNewItem, indx)");
        EXPECT_EQ(Values(list), (std::vector<int>{1, 2}));
    } else {
        EXPECT_EQ(addTwice, std::nullopt);
        EXPECT_EQ(setTwice, std::nullopt);
        // The accepted Add makes the values 1, 2, 1, and the Set on slot 1 then makes them 1, 1,
        // 1.
        EXPECT_EQ(Values(list), (std::vector<int>{1, 1, 1}));
    }
}

TEST_P(ManagedListFlags, RefusedOperationsChangeNothing) {
    Testing::AssertionCatcher catcher;
    List list(GetParam().owns, GetParam().allowNull);
    list.Add(Make(1));
    list.Add(Make(2));
    const std::vector<int> before = Values(list);

    EXPECT_EQ(catcher.Catch([&] { list.Delete(2); }), L"IndexInRange(index)");
    // The argument is built before Set refuses the index, so a third object exists that no list
    // holds.
    EXPECT_EQ(catcher.Catch([&] { list.Set(5, Make(3)); }), L"IndexInRange(indx)");
    EXPECT_EQ(catcher.Catch([&] { list.DeleteRange(1, 0); }), L"from <= to");
    EXPECT_EQ(catcher.Catch([&] { list.DeleteRange(0, 3); }), L"to <= m_list.size()");
    // Even an empty range must start at an existing item: with two items (2, 2) is refused, while
    // an empty range further in is accepted.
    EXPECT_EQ(catcher.Catch([&] { list.DeleteRange(2, 2); }), L"from < m_list.size()");
    EXPECT_EQ(catcher.Catch([&] { (void)list[2]; }), L"index < m_list.size()");
    if (!GetParam().allowNull) {
        EXPECT_EQ(catcher.Catch([&] { list.Add(nullptr); }), L"item != 0");
        EXPECT_EQ(catcher.Catch([&] { list.Set(0, nullptr); }), L"pNewItem != 0");
        EXPECT_EQ(catcher.Catch([&] { list.Resize(4); }), L"m_allowNullItems");
        EXPECT_EQ(catcher.Catch([&] { list.AddEmptyItems(1); }), L"m_allowNullItems");
    } else {
        // The callback takes a reference, which cannot stand for a null slot, so ForEach is
        // refused whenever nulls are allowed, even if no slot is null.
        EXPECT_EQ(catcher.Catch([&] { list.ForEach([](Tracked&) {}); }), L"!m_allowNullItems");
    }
    EXPECT_EQ(Values(list), before);
    // The object offered to the refused Set was never taken: an owning list must not have freed it.
    if (GetParam().owns) delete m_made.back();
}

TEST_P(ManagedListFlags, DeleteRangeDropsTheHalfOpenRange) {
    List list(GetParam().owns, GetParam().allowNull);
    for (int v : {0, 1, 2, 3, 4}) list.Add(Make(v));
    // The end is not included: items 1 and 2 go, item 3 stays.
    list.DeleteRange(1, 3);
    EXPECT_EQ(Values(list), (std::vector<int>{0, 3, 4}));
    list.DeleteRange(1, 1);
    EXPECT_EQ(Values(list), (std::vector<int>{0, 3, 4}));
    EXPECT_EQ(m_live, GetParam().owns ? 3 : 5);
}

TEST_P(ManagedListFlags, DetachHandsTheObjectOverAndRefusesABadIndex) {
    List list(GetParam().owns, GetParam().allowNull);
    Tracked* p = Make(5);
    list.Add(p);
    // A bad index here throws a standard exception and does not go through the assertions, so no
    // catcher is needed.
    EXPECT_THROW(list.Detach(1), std::out_of_range);
    EXPECT_EQ(list.Detach(0), p);
    EXPECT_TRUE(list.IsEmpty());
    if (GetParam().owns) delete p;  // ours now
}

INSTANTIATE_TEST_SUITE_P(AllSettings, ManagedListFlags,
                         testing::Values(Flags{true, true}, Flags{true, false}, Flags{false, true},
                                         Flags{false, false}),
                         [](const testing::TestParamInfo<Flags>& info) {
                             // GoogleTest needs these names to be unique and made of letters,
                             // digits or underscores; the flags give four different ones.
                             return std::string(info.param.owns ? "Owning" : "NonOwning") +
                                    (info.param.allowNull ? "WithNulls" : "NoNulls");
                         });

TEST(ManagedList, GrowingReservesExactlyTheNewSize) {
    Utils::ManagedList<int> list(true, true, 3);
    EXPECT_EQ(list.Capacity(), 3u);
    // From an empty list with room for 3, seven slots must give a capacity of exactly 7, and 12
    // below must not become 14 by doubling.
    list.AddEmptyItems(7);
    EXPECT_EQ(list.Capacity(), 7u);
    list.Resize(12);
    EXPECT_EQ(list.Capacity(), 12u);
    EXPECT_EQ(list.Find(nullptr), 0);
}

TEST(ManagedList, ForEachVisitsAppendedSlotsAndSkipsTheOneMovedDownByARemoval) {
    Utils::ManagedList<int> list;
    for (int v : {0, 1, 2}) list.Add(new int(v));
    std::vector<int> seen;
    // Index 0 sees 0 and appends 10, giving 0, 1, 2, 10. Index 1 sees 1 and removes slot 0, giving
    // 1, 2, 10, so index 2 then finds 10. The size is read anew on the way, or the appended slot
    // would be missed.
    list.ForEach([&](int& v) {
        seen.push_back(v);
        if (v == 0) list.Add(new int(10));
        if (v == 1) list.Delete(0);  // slot of 1 moves to 0; 2 moves into the current index and is skipped
    });
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 10}));
    EXPECT_EQ(list.Size(), 3u);
}

TEST(ManagedList, ForEachWithAnEmptyFunctionFailsAtTheFirstSlotOnly) {
    Testing::AssertionCatcher catcher;
    Utils::ManagedList<int> list;
    // With no items the function is not called, so its being empty goes unnoticed.
    EXPECT_EQ(catcher.Catch([&] { list.ForEach({}); }), std::nullopt);
    list.Add(new int(1));
    EXPECT_EQ(catcher.Catch([&] { list.ForEach({}); }), L"boost::bad_function_call");
}

// Every object of this type lives at the same address, so a dropped object's successor
// comes back with the pointer the list held before.
struct SameAddress {
    // Only one such object may be alive at a time, since a second would be built over the first.
    static void* operator new(std::size_t) { return &s_storage; }
    // The storage is static, so there is nothing to release; the detached object below leaks
    // nothing either.
    static void operator delete(void*) {}
    static inline std::aligned_storage_t<sizeof(int), alignof(int)> s_storage;
    int value = 0;
};

TEST(ManagedList, AnOwningListForgetsEveryObjectItDrops) {
    using List = Utils::ManagedList<SameAddress>;
    // Each entry is another way for the list to let go of item 0. If one left the address on
    // record, adding the successor would be refused as a duplicate.
    const std::pair<const char*, std::function<void(List&)>> drops[] = {
        {"Delete", [](List& l) { l.Delete(0); }},
        {"DeleteRange", [](List& l) { l.DeleteRange(0, 1); }},
        {"Resize", [](List& l) { l.Resize(0); }},
        {"Clear", [](List& l) { l.Clear(); }},
        {"Detach", [](List& l) { l.Detach(0); }},
        {"DoDelete keeping the slot", [](List& l) { l.DoDelete(0, false); }},
        {"Set", [](List& l) { l.Set(0, nullptr); }},
    };
    for (const auto& [name, drop] : drops) {
        SCOPED_TRACE(name);
        Testing::AssertionCatcher catcher;
        // Nulls must be allowed, because storing a null is one of the ways to drop the object.
        List list(true, true);
        SameAddress* first = new SameAddress;
        list.Add(first);
        drop(list);
        SameAddress* again = new SameAddress;
        // Without the same address the rest would prove nothing, so the test stops here if it
        // differs.
        ASSERT_EQ(again, first);
        EXPECT_EQ(catcher.Catch([&] { list.Add(again); }), std::nullopt);
        // The new object is always last, but its index depends on the drop: 0 after Delete, 1
        // after Set, which leaves a null in slot 0.
        EXPECT_EQ(list.Find(again), static_cast<int>(list.Size()) - 1);
        // A second Add must be refused again, which shows the list records the new object and has
        // not just stopped checking.
        EXPECT_EQ(catcher.Catch([&] { list.Add(again); }), L"!WouldHoldTwice(item, m_list.size())");
    }
}

TEST(ManagedList, ObjectsDieThroughTheirBaseClassesVirtualDestructor) {
    struct Base {
        virtual ~Base() = default;
    };
    struct Derived : Base {
        explicit Derived(int& count) : m_count(count) {}
        ~Derived() override { ++m_count; }
        int& m_count;
    };
    // Declared outside the block because the destructors that run at its end still count into it.
    int destroyed = 0;
    {
        Utils::ManagedList<Base> list;
        list.Add(new Derived(destroyed));
        list.Add(new Derived(destroyed));
    }
    EXPECT_EQ(destroyed, 2);
}

}  // namespace
