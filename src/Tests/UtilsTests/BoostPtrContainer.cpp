// Built-in check of how pointer containers are used: ownership and deletion, algorithms
// over the objects, erasing, taking objects back out, and Utils::PtrContainerRemove.

#include <algorithm>
#include <memory>
#include <vector>

#include <boost/ptr_container/ptr_inserter.hpp>
#include <boost/ptr_container/ptr_vector.hpp>

#include "TestFw2/Check.h"
#include "Tests/UtilsTests/UtilsTestsGroup.h"
#include "Utils/PtrContainerRemove.h"

namespace {

// Live items as the suite counts them: made from a value +1, destroyed -1, copies free.
int g_counter = 0;

class Item {
public:
    explicit Item(int value) : m_value(value) { ++g_counter; }
    Item(const Item& other) : m_value(other.m_value) {}
    Item& operator=(const Item&) = delete;
    ~Item() { --g_counter; }

    int Value() const { return m_value; }

private:
    int m_value;
};

bool operator==(const Item& item, int value) { return item.Value() == value; }
bool operator==(int value, const Item& item) { return item.Value() == value; }

// The items handed to the inserter; the container holds clones of them. Kept until the
// process ends so that the counts of the checks stay as they are and nothing leaks.
std::vector<std::unique_ptr<Item>> g_originals;

template <class Container>
void Add(Container& c, int count) {
    const auto size = c.size();
    auto inserter = boost::ptr_container::ptr_back_inserter(c);
    for (int i = 0; i < count; ++i) {
        g_originals.push_back(std::make_unique<Item>(i));
        *inserter = g_originals.back().get();
    }
    TUT_ASSERT(size + count == c.size());
}

void StorageTest() {
    {
        boost::ptr_vector<Item> v;
        Add(v, 4);
        TUT_ASSERT(g_counter == 4);
        TUT_ASSERT(v.at(3) == 3);
    }
    TUT_ASSERT(g_counter == 0);
}

void NonMutableAlgo() {
    {
        boost::ptr_vector<Item> v;
        Add(v, 4);
        int index = 0;
        std::for_each(v.begin(), v.end(), [&index](Item& i) { TUT_ASSERT(index++ == i); });

        const Item* first = &v[0];
        auto iter = std::find_if(v.begin(), v.end(), [first](const Item& i) { return &i == first; });
        TUT_ASSERT(iter != v.end());
        TUT_ASSERT(iter == v.begin());
        TUT_ASSERT(*iter == 0);
    }
    TUT_ASSERT(g_counter == 0);
}

void Removing() {
    {
        boost::ptr_vector<Item> v;
        Add(v, 4);
        int count = 0;
        for (auto it = v.begin(); it != v.end();) {
            if (it->Value() > 0) {
                it = v.erase(it);
                ++count;
            } else {
                ++it;
            }
        }
        TUT_ASSERT(count == 3);
        TUT_ASSERT(v.size() == 1);
        TUT_ASSERT(Utils::PtrContainerRemove(v, &v[0]));
        TUT_ASSERT(v.empty());
    }
    TUT_ASSERT(g_counter == 0);
}

void TakingOwnership() {
    {
        std::unique_ptr<Item> p1;
        std::unique_ptr<Item> p2;
        {
            boost::ptr_vector<Item> v;
            Add(v, 4);
            p1.reset(v.pop_back().release());
            p2.reset(v.release(v.begin() + 1).release());
            TUT_ASSERT(v.size() == 2);
        }
        TUT_ASSERT(g_counter == 2);
        TUT_ASSERT(*p1 == 3);
        TUT_ASSERT(*p2 == 1);
    }
    TUT_ASSERT(g_counter == 0);
}

}  // namespace

namespace UtilsTests {

void BoostPtrContainerTest() {
    StorageTest();
    NonMutableAlgo();
    Removing();
    TakingOwnership();
}

}  // namespace UtilsTests
