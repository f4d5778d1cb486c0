/*
 * Checks a map that hands out opaque pointer-like keys for stored pointers and gives access to a
 * value through a scoped locker. Keys count upwards and are not given out again after removal. A
 * map must be empty when it is destroyed, so the tests remove whatever they added.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Platform/AbortProcess.h"
#include "Support/AssertionCatcher.h"
#include "Utils/SyncMap.h"

namespace {

using Map = Utils::SyncMap<int>;

// Makes a key from a number for comparison only; the result is never dereferenced.
void* Key(std::uint64_t v) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(v)); }

TEST(SyncMap, KeysComeInCounterOrderAndAreNotReused) {
    Map map;
    int a = 1;
    int b = 2;
    void* k1 = map.AddValue(&a);
    void* k2 = map.AddValue(&b);
    EXPECT_EQ(k1, Key(0xFFFFFFFFA3000001ull));
    EXPECT_EQ(k2, Key(0xFFFFFFFFA3000002ull));
    map.RemoveKeyValue(k1);
    {
        // A well-formed key whose entry is gone gives an empty locker and no assertion. The inner
        // scope ends the locker before the map is used again.
        Map::ValueLocker v(map, k1);
        EXPECT_FALSE(v);
    }
    void* k3 = map.AddValue(&a);
    EXPECT_EQ(k3, Key(0xFFFFFFFFA3000003ull));
    {
        Map::ValueLocker v(map, k2);
        ASSERT_TRUE(v);
        EXPECT_EQ(*v, 2);
    }
    map.RemoveKeyValue(k2);
    map.RemoveKeyValue(k3);
}

TEST(SyncMap, KeyValidityLooksAtBits24To31Only) {
    // The bits above 31 and below 24 may hold anything, as the third case shows; only the byte A3
    // between them counts.
    const std::pair<std::uint64_t, bool> cases[] = {
        {0xFFFFFFFFA3000001ull, true}, {0xA3000000ull, true},  {0x12345678A3FFFFFFull, true},
        {0, false},                    {0xFFFFFFFFA2000001ull, false}, {0xA4000000ull, false}};
    for (const auto& [value, valid] : cases) EXPECT_EQ(Map::KeyIsValid(Key(value)), valid) << std::hex << value;
}

TEST(SyncMap, MisuseIsRefused) {
    Testing::AssertionCatcher catcher;
    // The limit of 2 makes the third AddValue fail.
    Map map(2);
    int v = 0;
    void* k1 = map.AddValue(&v);
    void* k2 = map.AddValue(&v);
    EXPECT_EQ(catcher.Catch([&] { map.AddValue(&v); }), L"m_map.size() < *m_maxSize");
    EXPECT_EQ(catcher.Catch([&] { map.RemoveKeyValue(nullptr); }), L"KeyIsValid(key)");
    EXPECT_EQ(catcher.Catch([&] { Map::ValueLocker locker(map, Key(1)); }), L"KeyIsValid(key)");
    map.RemoveKeyValue(k1);
    // The key still has a valid form, so the second removal fails at the lookup and not at the
    // form check.
    EXPECT_EQ(catcher.Catch([&] { map.RemoveKeyValue(k1); }), L"i != m_map.end()");
    {
        Map::ValueLocker none(map, k1);
        EXPECT_EQ(catcher.Catch([&] { *none; }), L"!Empty()");
    }
    map.AddValue(&v);  // room again; the lock was given back by every refusal
    map.RemoveKeyValue(k2);
    // This key ends in 3 although it came from the fourth attempt: the refused AddValue used up no
    // number.
    map.RemoveKeyValue(Key(0xFFFFFFFFA3000003ull));
}

TEST(SyncMapDeathTest, AMapDestroyedWithEntriesIsFatal) {
    // The block runs in a child process, so the fatal exit does not end the test run.
    EXPECT_EXIT(
        {
            Map map;
            int v = 0;
            map.AddValue(&v);
        },
        testing::ExitedWithCode(Platform::c_fatalExitCode), "m_map.empty\\(\\)");
}

}  // namespace
