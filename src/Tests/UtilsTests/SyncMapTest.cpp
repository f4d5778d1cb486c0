// Built-in check of the synchronised map: keys, lookups under the lock, no reuse of a removed key.

#include "TestFw2/Check.h"
#include "Tests/UtilsTests/UtilsTestsGroup.h"
#include "Utils/SyncMap.h"

namespace {

struct X {
    int m_value;
    bool Equal(int v) const { return m_value == v; }
};

using Map = Utils::SyncMap<X*>;

// Registers a value for the scope's duration.
class ScopedValue {
public:
    ScopedValue(Map& map, X* value) : m_map(map), m_value(value), m_key(map.AddValue(&m_value)) {}
    ~ScopedValue() { m_map.RemoveKeyValue(m_key); }
    ScopedValue(const ScopedValue&) = delete;
    ScopedValue& operator=(const ScopedValue&) = delete;
    void* Key() const { return m_key; }

private:
    Map& m_map;
    X* m_value;
    void* m_key;
};

}  // namespace

namespace UtilsTests {

void SyncMapTest() {
    Map map;
    X x1{1};
    void* key1 = nullptr;
    {
        ScopedValue s1(map, &x1);
        key1 = s1.Key();
        Map::ValueLocker v(map, key1);
        TUT_ASSERT(v);
        TUT_ASSERT((*v)->Equal(1));
    }
    X x2{2};
    ScopedValue s2(map, &x2);
    void* key2 = s2.Key();
    TUT_ASSERT(key1 != key2);
    {
        Map::ValueLocker v(map, key1);
        TUT_ASSERT(!v);
    }
    {
        Map::ValueLocker v(map, key2);
        TUT_ASSERT(v);
        TUT_ASSERT((*v)->Equal(2));
    }
}

}  // namespace UtilsTests
