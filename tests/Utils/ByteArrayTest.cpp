#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Support/AssertionCatcher.h"
#include "Support/Latch.h"
#include "Utils/ByteArray.h"

namespace {

using Utils::ByteArray;

ByteArray Bytes(std::initializer_list<unsigned char> bytes) { return ByteArray(std::data(bytes), bytes.size(), 0); }

TEST(ByteArray, PreconditionsStopWithTheirConditionText) {
    const struct {
        const char* name;
        std::function<void()> call;
        std::wstring text;
    } cases[] = {
        {"index at size", [] { const ByteArray a = Bytes({1, 2}); (void)a[2]; }, L"IsValidIndex( index )"},
        {"const data of null", [] { const ByteArray a; (void)a.Data(); }, L"!IsNull()"},
        {"resize of null", [] { ByteArray a; a.Resize(0); }, L"!IsNull()"},
        {"append past capacity", [] { ByteArray a(4); a.Append("12345", 5, false); }, L"( ba.m_size + size ) <= ba.m_capacity"},
        {"append from null, count 0", [] { ByteArray a(4); a.Append(nullptr, 0, true); }, L"p != NULL"},
        {"append a null array", [] { ByteArray a(4); a.Append(ByteArray(), true); }, L"!ba.IsNull()"},
        {"cut past size", [] { ByteArray a = Bytes({1}); a.CutFromBegin(2); }, L"size <= m_data.Get().m_size"},
        {"to-string offset past size", [] { (void)Bytes({1}).ToString(0, 2); }, L"offset <= Size()"},
        {"empty string", [] { ByteArray a{std::string()}; }, L"!s.empty()"},
        {"split by zero", [] { (void)Bytes({1, 2}).Split(0); }, L"chunkSize > 0"},
        {"resize past capacity", [] { ByteArray a(4); a.Resize(5); }, L"size <= ba.m_capacity"},
        {"fill past capacity", [] { ByteArray a(4); a.Fill(5, 0); }, L"size <= ba.m_capacity"},
        {"capacity below size", [] { ByteArray a(3, 0, 2); }, L"capacity >= size"},
        {"append in place past capacity", [] { ByteArray a(4); a.AppendInPlace(5, [](unsigned char*) {}); },
         L"size <= ba.m_capacity - ba.m_size"},
        {"fill of null", [] { ByteArray a; a.BeginFill(); }, L"!IsNull()"},
        {"fill ended past capacity", [] { ByteArray a(4); a.BeginFill(); a.EndFill(5); },
         L"ba.m_size == 0 && size <= ba.m_capacity"},
    };
    Testing::AssertionCatcher catcher;
    for (const auto& c : cases) EXPECT_EQ(catcher.Catch(c.call), c.text) << c.name;
}

TEST(ByteArray, RefusedAppendLeavesTheBytesAlone) {
    Testing::AssertionCatcher catcher;
    ByteArray a(4);
    a.Append("abc", 3, false);
    const ByteArray copy = a;
    EXPECT_TRUE(catcher.Catch([&] { a.Append("xy", 2, false); }));
    EXPECT_EQ(a, ByteArray(std::string("abc")));
    EXPECT_EQ(copy, ByteArray(std::string("abc")));
}

TEST(ByteArray, NullEmptyAndEquality) {
    const ByteArray null;
    EXPECT_TRUE(null.IsNull());
    EXPECT_TRUE(null.IsEmpty());
    EXPECT_EQ(null.Size(), 0u);
    EXPECT_EQ(null.Capacity(), 0u);
    EXPECT_EQ(null.ToString(), "");

    const ByteArray empty(5);
    EXPECT_FALSE(empty.IsNull());
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_EQ(null, empty);
    EXPECT_EQ(ByteArray(0), ByteArray(100));

    EXPECT_EQ(Bytes({1, 2, 3}), ByteArray(Bytes({1, 2, 3}).Data(), 3, 50));
    EXPECT_NE(Bytes({1, 2, 3}), Bytes({1, 2, 4}));
    EXPECT_NE(Bytes({1, 2}), Bytes({1, 2, 3}));
    EXPECT_NE(null, Bytes({0}));
}

TEST(ByteArray, ResizeGrowthNeverShowsStaleHeapBytes) {
    constexpr std::size_t size = 4096;
    for (int round = 0; round < 4; ++round) {
        {
            // Leaves a freed block full of 0xAA for the allocator to hand out again.
            ByteArray garbage(size, 0xAA, 0);
        }
        ByteArray a(size);
        a.Append("ab", 2, false);
        a.Resize(size);
        EXPECT_EQ(a[0], 'a');
        EXPECT_EQ(a[1], 'b');
        std::size_t nonZero = 0;
        for (std::size_t i = 2; i < size; ++i) nonZero += a[i] != 0;
        EXPECT_EQ(nonZero, 0u);
    }

    // A shared array detaches with only its bytes in use; growth beyond them reads zero.
    ByteArray source(8, 0x55, 16);
    ByteArray copy = source;
    copy.Resize(4);
    copy.Resize(16);
    EXPECT_EQ(copy[3], 0x55);
    EXPECT_EQ(copy[4], 0);
    EXPECT_EQ(copy[15], 0);
    EXPECT_EQ(source.Size(), 8u);

    // Shrinking gives bytes up; what the caller writes through Data() is kept.
    ByteArray own(8, 0x66, 16);
    own.Resize(2);
    own.Resize(8);
    EXPECT_EQ(own[1], 0x66);
    EXPECT_EQ(own[2], 0);
    std::memset(own.Data() + 8, 0x77, 8);
    own.Resize(16);
    EXPECT_EQ(own[7], 0);
    EXPECT_EQ(own[15], 0x77);
}

TEST(ByteArray, AppendWithGrowthIsGeometric) {
    ByteArray a;
    int reallocations = 0;
    std::size_t capacity = 0;
    for (int i = 0; i < 10000; ++i) {
        const auto byte = static_cast<unsigned char>(i);
        a.Append(&byte, 1, true);
        if (a.Capacity() != capacity) {
            ++reallocations;
            capacity = a.Capacity();
        }
    }
    ASSERT_EQ(a.Size(), 10000u);
    EXPECT_LE(reallocations, 16);
    for (std::size_t i = 0; i < a.Size(); ++i) ASSERT_EQ(a[i], static_cast<unsigned char>(i));

    // A null array gets exactly what the first append needs; a full half doubles.
    ByteArray b;
    b.Append("12345", 5, true);
    EXPECT_EQ(b.Capacity(), 5u);
    ByteArray half(512, 1, 0);
    half.Append(ByteArray(512, 2, 0), true);
    EXPECT_EQ(half.Capacity(), 1024u);
    EXPECT_EQ(half[1023], 2);

    // A large append takes exactly what it needs.
    ByteArray small(4, 0, 0);
    small.Append(ByteArray(100, 3, 0), true);
    EXPECT_EQ(small.Capacity(), 104u);
}

TEST(ByteArray, AppendFromItsOwnBytesAcrossAReallocation) {
    ByteArray a(std::string("abcd"));
    a.Append(a.Data(), a.Size(), true);  // the source lies in the storage being replaced
    EXPECT_EQ(a, ByteArray(std::string("abcdabcd")));
    a.Append(a, true);
    EXPECT_EQ(a, ByteArray(std::string("abcdabcdabcdabcd")));
}

TEST(ByteArray, WritesDetachOnlyTheWrittenCopy) {
    const ByteArray original(std::string("hello"));
    ByteArray copy = original;
    ASSERT_EQ(static_cast<const ByteArray&>(copy).Data(), original.Data());  // const access shares

    const struct {
        const char* name;
        std::function<void(ByteArray&)> write;
    } writes[] = {
        {"Data", [](ByteArray& a) { a.Data()[0] = 'J'; }},
        {"Fill", [](ByteArray& a) { a.Fill(2, 'x'); }},
        {"Resize", [](ByteArray& a) { a.Resize(1); }},
        {"Append", [](ByteArray& a) { a.Append("!", 1, true); }},
        {"CutFromBegin", [](ByteArray& a) { (void)a.CutFromBegin(2); }},
    };
    for (const auto& w : writes) {
        ByteArray victim = original;
        w.write(victim);
        EXPECT_EQ(original, ByteArray(std::string("hello"))) << w.name;
        EXPECT_NE(static_cast<const ByteArray&>(victim).Data(), original.Data()) << w.name;
    }
}

TEST(ByteArray, AppendInPlaceAddsWhatTheFillWroteAndLeavesSharingCopiesAlone) {
    const auto fillXyz = [](unsigned char* p) { std::memcpy(p, "xyz", 3); };

    ByteArray null;
    null.AppendInPlace(3, fillXyz);
    EXPECT_EQ(null, ByteArray(std::string("xyz")));
    EXPECT_EQ(null.Capacity(), 3u);

    const ByteArray original(std::string("ab").data(), 2, 8);
    ByteArray grown = original;
    grown.AppendInPlace(3, fillXyz);
    EXPECT_EQ(grown, ByteArray(std::string("abxyz")));
    EXPECT_EQ(original, ByteArray(std::string("ab")));
    EXPECT_NE(static_cast<const ByteArray&>(grown).Data(), original.Data());

    // A fill that throws adds nothing.
    ByteArray failed = original;
    EXPECT_THROW(failed.AppendInPlace(3, [](unsigned char*) { throw std::runtime_error("fill"); }),
                 std::runtime_error);
    EXPECT_EQ(failed, ByteArray(std::string("ab")));
}

TEST(ByteArray, AFillTakesInWhatWasWrittenReusingOnlyStorageNobodyShares) {
    ByteArray a(std::string("abcdef").data(), 6, 8);
    const unsigned char* const storage = static_cast<const ByteArray&>(a).Data();
    unsigned char* p = a.BeginFill();
    EXPECT_EQ(p, storage);
    EXPECT_TRUE(a.IsEmpty());
    std::memcpy(p, "xy", 2);
    a.EndFill(2);
    EXPECT_EQ(a, ByteArray(std::string("xy")));
    EXPECT_EQ(a.Capacity(), 8u);

    // A copy keeps its bytes: the fill goes into a fresh storage of the same capacity.
    const ByteArray kept = a;
    p = a.BeginFill();
    EXPECT_NE(p, kept.Data());
    std::memcpy(p, "12345678", 8);
    a.EndFill(8);
    EXPECT_EQ(a, ByteArray(std::string("12345678")));
    EXPECT_EQ(kept, ByteArray(std::string("xy")));

    // A later growth zero-fills what the fill did not take in.
    a.BeginFill();
    a.EndFill(1);
    a.Resize(3);
    EXPECT_EQ(a[1], 0);
    EXPECT_EQ(a[2], 0);
}

TEST(ByteArray, CutFromBeginKeepsCapacityAndMovesTheRest) {
    ByteArray a(std::string("abcdef").data(), 6, 32);
    const ByteArray head = a.CutFromBegin(2);
    EXPECT_EQ(head, ByteArray(std::string("ab")));
    EXPECT_EQ(head.Capacity(), 2u);
    EXPECT_EQ(a, ByteArray(std::string("cdef")));
    EXPECT_EQ(a.Capacity(), 32u);

    const ByteArray none = a.CutFromBegin(0);
    EXPECT_FALSE(none.IsNull());
    EXPECT_EQ(none.Size(), 0u);
    EXPECT_EQ(a.Size(), 4u);

    const ByteArray all = a.CutFromBegin(4);
    EXPECT_EQ(all, ByteArray(std::string("cdef")));
    EXPECT_TRUE(a.IsEmpty());
    EXPECT_FALSE(a.IsNull());
}

TEST(ByteArray, SplitPiecesOwnTheirBytes) {
    ByteArray a(std::string("abcdefg"));
    const std::vector<ByteArray> parts = a.Split(3);
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0], ByteArray(std::string("abc")));
    EXPECT_EQ(parts[2], ByteArray(std::string("g")));
    for (const ByteArray& p : parts) EXPECT_EQ(p.Capacity(), p.Size());
    a.Data()[0] = 'X';
    EXPECT_EQ(parts[0][0], 'a');

    const ByteArray exact(std::string("abc"));
    const auto one = exact.Split(3);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].Data(), exact.Data());

    const auto fromNull = ByteArray().Split(8);
    ASSERT_EQ(fromNull.size(), 1u);
    EXPECT_TRUE(fromNull[0].IsNull());
}

TEST(ByteArray, ToStringFromAnOffsetWithALimit) {
    const ByteArray a = Bytes({0x00, 0x01, 0x02, 0x0f, 0xff});
    EXPECT_EQ(a.ToString(), "00 01 02 0f ff");
    EXPECT_EQ(a.ToString(0, 3), "0f ff");
    EXPECT_EQ(a.ToString(1, 3), "0f (...)");
    EXPECT_EQ(a.ToString(0, 5), "");
    EXPECT_EQ(ByteArray(3).ToString(0, 7), "");  // empty: no offset check
}

TEST(ByteArray, CopiesAreUsedOnOtherThreadsIndependently) {
    const ByteArray original(1024, 0x11, 0);
    std::vector<std::thread> threads;
    std::vector<std::optional<bool>> results(4);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([copy = original, &results, t]() mutable {
            for (int round = 0; round < 100; ++round) {
                ByteArray mine = copy;
                mine.Fill(1024, static_cast<unsigned char>(t));
                copy = mine;
            }
            results[static_cast<std::size_t>(t)] = copy[1023] == t;
        });
    }
    for (auto& th : threads) th.join();
    for (const auto& r : results) EXPECT_EQ(r, true);
    EXPECT_EQ(original[1023], 0x11);
}

// The other holder reads, drops its copy and says so only through a relaxed flag: the
// writer learns that it is alone from the reference count alone, which must order the
// other thread's reads before its writes (the thread sanitizer checks that).
TEST(ByteArray, AWriterAloneAfterAnotherThreadsReadWritesInPlace) {
    for (int round = 0; round < 20; ++round) {
        ByteArray mine(64, 0x22, 0);
        const unsigned char* shared = std::as_const(mine).Data();
        std::atomic<bool> dropped{false};
        std::atomic<int> seen{0};
        std::thread reader([copy = mine, &dropped, &seen]() mutable {
            seen = copy[63];
            copy = ByteArray();
            dropped.store(true, std::memory_order_relaxed);
        });
        ASSERT_TRUE(Testing::Eventually([&] { return dropped.load(std::memory_order_relaxed); }));
        mine.Data()[63] = 0x33;
        EXPECT_EQ(std::as_const(mine).Data(), shared);  // not copied: nobody else held it
        reader.join();
        EXPECT_EQ(seen.load(), 0x22);
    }
}

}  // namespace
