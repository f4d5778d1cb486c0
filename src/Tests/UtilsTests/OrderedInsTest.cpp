/*
 * Checks sorted insertion by comparing it with a plain sort, and a size-limited sorted container
 * by looking at fixed positions. The sequence checks feed the same numbers to OrderedInsert and to
 * a second container that is sorted afterwards, then require both to match. The container checks
 * go through Fill, which offers the same five values under a given limit and direction.
 * OrderedInsertSequences is a separate entry point because the algorithm check runs it too.
 */
#include <algorithm>
#include <list>
#include <vector>

#include "TestFw2/Check.h"
#include "Tests/UtilsTests/UtilsTestsGroup.h"
#include "Utils/ComparableT.h"
#include "Utils/OrderedInsert.h"
#include "Utils/TopContainer.h"

namespace {

// Holds 0 twice, so a duplicate must be kept rather than merged; a negative and a new maximum test
// both ends.
const int c_values[] = {10, 20, 30, 0, 5, -1, 40, 0};

void VectorAsc() {
    std::vector<int> v;
    std::vector<int> v2;
    for (int value : c_values) {
        Utils::OrderedInsert(v, value, true);
        v2.push_back(value);
    }
    std::sort(v2.begin(), v2.end());
    TUT_ASSERT(Utils::CompareContToInt(v, v2) == 0);
}

void ListDesc() {
    std::list<int> v;
    std::list<int> v2;
    for (int value : c_values) {
        Utils::OrderedInsert(v, value, false);
        v2.push_back(value);
    }
    v2.sort();
    // Equal ints cannot be told apart, so reversing an ascending sort is a valid descending
    // reference.
    v2.reverse();
    TUT_ASSERT(Utils::CompareContToInt(v, v2) == 0);
}

namespace TopContTest {

class Item {
public:
    Item(int value) : m_value(value) {}
    int Value() const { return m_value; }

private:
    int m_value;
};

bool Less(const Item& a, const Item& b) { return a.Value() < b.Value(); }

const int c_offered[] = {-5, 0, 37, 11, 30};

Utils::TopContainer<Item> Fill(int limit, bool ascending) {
    Utils::TopContainer<Item> v(Less, limit, ascending);
    // Each int becomes an Item through the non-explicit constructor.
    for (int value : c_offered) v.Insert(value);
    return v;
}

void Check(const Item& i, int val) { TUT_ASSERT(i.Value() == val); }

// Of -5, 0, 37, 11, 30 the three largest stay, so 30, offered last, must still push out a smaller
// one.
void RunDesc() {
    const auto v = Fill(3, false);
    TUT_ASSERT(v.size() == 3);
    Check(v[0], 37);
    Check(v[1], 30);
    Check(v[2], 11);
}

void RunAsc() {
    const auto v = Fill(3, true);
    TUT_ASSERT(v.size() == 3);
    Check(v[0], -5);
    Check(v[1], 0);
    Check(v[2], 11);
}

// Nothing is dropped: the order is 37, 30, 11, 0, -5, and the size with both ends is checked.
void RunUnlim() {
    const auto v = Fill(Utils::c_topContainerNoLimit, false);
    TUT_ASSERT(v.size() == 5);
    Check(v[0], 37);
    Check(v[4], -5);
}

}  // namespace TopContTest

}  // namespace

void UtilsTests::OrderedInsertSequences() {
    VectorAsc();
    ListDesc();
}

void UtilsTests::OrderedInsertTest() {
    OrderedInsertSequences();
    TopContTest::RunDesc();
    TopContTest::RunAsc();
    TopContTest::RunUnlim();
}
