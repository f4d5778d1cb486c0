/*
 * Checks a container that keeps the best items in sorted order up to a limit, and the three-way
 * comparison helpers. Items carry a key and a tag, and since only the key is compared, the string
 * from Tags() reveals which of several equal items survived and in what order. Add() reports
 * whether the item was kept.
 */
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "Support/AssertionCatcher.h"
#include "Utils/ComparableT.h"
#include "Utils/TopContainer.h"

namespace {

// Equal keys are told apart by their tag, to see which of several ties was kept.
using Item = std::pair<int, char>;

bool KeyLess(const Item& a, const Item& b) { return a.first < b.first; }

std::string Tags(const Utils::TopContainer<Item>& c) {
    std::string out;
    for (const Item& item : c.Items()) out += item.second;
    return out;
}

TEST(TopContainer, KeepsTheFirstOfEqualItemsAndRefusesATieWithTheLastWhenFull) {
    Utils::TopContainer<Item> c(KeyLess, 3, true);
    EXPECT_TRUE(c.Add({5, 'a'}));
    EXPECT_TRUE(c.Add({5, 'b'}));  // goes behind the equal one
    EXPECT_TRUE(c.Add({1, 'c'}));
    EXPECT_EQ(Tags(c), "cab");
    EXPECT_FALSE(c.Add({5, 'd'}));  // ties with the last kept item: refused
    EXPECT_EQ(Tags(c), "cab");
    // The list was 1c, 5a, 5b. Key 4 goes between 1 and 5, and 5b drops off the end.
    EXPECT_TRUE(c.Add({4, 'e'}));   // evicts the last
    EXPECT_EQ(Tags(c), "cea");
}

TEST(TopContainer, UnlimitedContainersKeepEveryTieInArrivalOrder) {
    // With false as the last argument the largest key comes first: 3b, 3d, 2e, 1a, 1c.
    Utils::TopContainer<Item> c(KeyLess, Utils::c_topContainerNoLimit, false);
    for (const Item& item : {Item{1, 'a'}, Item{3, 'b'}, Item{1, 'c'}, Item{3, 'd'}, Item{2, 'e'}}) {
        EXPECT_TRUE(c.Add(item));
    }
    EXPECT_EQ(Tags(c), "bdeac");
}

TEST(TopContainer, ALimitOfOneKeepsTheBestSoFar) {
    Utils::TopContainer<Item> c(KeyLess, 1, false);
    // An offer must beat the kept item strictly: the second 3 is refused as a tie, 7 replaces 3,
    // and 5 then loses to 7.
    const std::pair<Item, bool> offers[] = {
        {{3, 'a'}, true}, {{1, 'b'}, false}, {{3, 'c'}, false}, {{7, 'd'}, true}, {{5, 'e'}, false}};
    for (const auto& [item, kept] : offers) EXPECT_EQ(c.Add(item), kept) << item.second;
    EXPECT_EQ(Tags(c), "d");
}

TEST(TopContainer, RefusesALimitOfZeroOrBelowMinusOne) {
    Testing::AssertionCatcher catcher;
    for (int limit : {0, -2, -100}) {
        EXPECT_EQ(catcher.Catch([&] { Utils::TopContainer<Item> c(KeyLess, limit, true); }),
                  L"(m_topLimit == c_topContainerNoLimit) || (m_topLimit > 0)")
            << limit;
    }
}

TEST(TopContainer, AThrowingComparisonLeavesAFullContainerUnchanged) {
    bool armed = false;
    const auto cmp = [&armed](const Item& a, const Item& b) {
        if (armed && a.second == 'x') throw std::runtime_error("cmp");
        return a.first < b.first;
    };
    Utils::TopContainer<Item> c(cmp, 2, true);
    c.Add({1, 'a'});
    c.Add({2, 'b'});
    armed = true;
    // Key 0 would belong at the front and push out 2b, so a half-done insertion would show in the
    // tags.
    EXPECT_THROW(c.Add({0, 'x'}), std::runtime_error);
    EXPECT_EQ(Tags(c), "ab");
}

TEST(CompareContToInt, ElementsDecideBeforeLengths) {
    const auto cmp = [](const int& a, const int& b) { return Utils::CompareToInt(a, b); };
    struct Case {
        std::vector<int> a;
        std::deque<int> b;
        int expected;
    };
    // The first difference decides: {1, 3} is greater than {1, 2, 3} because 3 > 2, though it is
    // shorter. Length counts only when one is a prefix of the other.
    const Case cases[] = {
        {{}, {}, 0},         {{1, 2, 3}, {1, 2, 3}, 0}, {{1, 2}, {1, 2, 3}, -1},
        {{1, 2, 3}, {1, 2}, 1}, {{1, 3}, {1, 2, 3}, 1},  {{0, 9, 9}, {1}, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(Utils::CompareContToInt(c.a, c.b, cmp), c.expected);
    EXPECT_EQ(Utils::CompareToInt(std::string("ab"), std::string("abc")), -1);
}

}  // namespace
