/*
 * Checks several small helpers against their contracts: formatted output, deletion by trait, a
 * bounded queue shared between threads, a function wrapper tied to its host's life, and splitting
 * and joining of text. Refused arguments are observed through an assertion catcher, which hands
 * back the text of the failed condition, so those expectations depend on the exact wording of the
 * checks. The threaded tests use atomics as gates and join their threads before reading plain
 * results.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Mutex.h"
#include "Platform/WaitForever.h"
#include "Support/AssertionCatcher.h"
#include "Utils/DeleteIfPointer.h"
#include "Utils/FmtOutput.h"
#include "Utils/FuncHost.h"
#include "Utils/MutexedQueue.h"
#include "Utils/StringUtilsTempl.h"

namespace {

// The prefix records which overload was reached, W for wide and N for narrow. Narrow text is
// widened char by char, which is enough for the ASCII used here.
class RecordingOutput : public Utils::FmtOutput {
public:
    void Output(const std::wstring& text) override { m_lines.push_back(L"W:" + text); }
    void Output(const std::string& text) override { m_lines.push_back(L"N:" + std::wstring(text.begin(), text.end())); }

    std::vector<std::wstring> m_lines;
};

TEST(FmtOutput, FormatsOnlyWhenGivenArgumentsAndOutputsOncePerCall) {
    Testing::AssertionCatcher catcher;
    RecordingOutput out;
    out.Add("{} of {}", 1, 2);
    // With no arguments the text is passed on as it stands, so braces in it need no escaping.
    out.Add("{} stays {}");
    out.Add(L"{}: {}", 7, std::wstring(L"w"));
    out.Add(L"{x}");
    EXPECT_EQ(out.m_lines, (std::vector<std::wstring>{L"N:1 of 2", L"N:{} stays {}", L"W:7: w", L"W:{x}"}));
    // Two placeholders with one argument make fmt throw. The line count stays at 4 afterwards, so
    // nothing reaches Output when formatting fails.
    EXPECT_THROW(out.Add("{} {}", 1), fmt::format_error);
    EXPECT_EQ(out.m_lines.size(), 4u);
    EXPECT_EQ(catcher.Catch([&] { out.Add(static_cast<const char*>(nullptr)); }), L"pVal");
    EXPECT_EQ(catcher.Catch([&] { out.Add(static_cast<const wchar_t*>(nullptr), 1); }), L"pVal");
}

// Counts live objects in an int owned by the test, so that int has to outlive every instance.
struct Counted {
    explicit Counted(int& live) : m_live(live) { ++m_live; }
    ~Counted() { --m_live; }
    int& m_live;
};

struct Kept : Utils::INonDestructable {};

struct SelfReleasing : Utils::ISpecialDestructable {
    void SpecialDestroy() override { ++m_calls; }
    int m_calls = 0;
};

TEST(DeleteIfPointer, EachTraitReleasesItsOwnWayAndANullPointerIsSkipped) {
    int live = 0;
    Counted* counted = new Counted(live);
    Utils::DeleteIfPointer(counted);
    EXPECT_EQ(live, 0);

    Kept kept;
    Kept* pKept = &kept;
    Utils::DeleteIfPointer(pKept);  // a delete of a stack object would crash here

    SelfReleasing special;
    SelfReleasing* pSpecial = &special;
    Utils::DeleteIfPointer(pSpecial);
    EXPECT_EQ(special.m_calls, 1);

    // A null pointer and a plain int both go through the same call: the first is skipped, the
    // second is left untouched.
    Counted* none = nullptr;
    Utils::DeleteIfPointer(none);
    int notAPointer = 5;
    Utils::DeleteIfPointer(notAPointer);
    EXPECT_EQ(notAPointer, 5);
}

TEST(MutexedQueue, ATimedPopReturnsNothingAfterItsTimeOut) {
    Utils::MutexedQueue<int> queue;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(queue.Pop(50));
    // Only a lower bound is checked, since a busy machine may wake the reader late. The start is
    // taken before Pop, so the measured span covers the whole wait.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
    EXPECT_FALSE(queue.Pop(0));
}

TEST(MutexedQueue, AWaitingReaderTakesWhatIsPushedMeanwhile) {
    Utils::MutexedQueue<std::string> queue;
    std::thread writer([&] { queue.Push("item"); });
    // The push may come before or during this wait, and both orders must deliver the item. The 60
    // seconds only keep a lost wake-up from hanging the test.
    const auto item = queue.Pop(60'000);
    writer.join();
    ASSERT_TRUE(item);
    EXPECT_EQ(item->first, "item");
    EXPECT_EQ(item->second, 0u);
}

TEST(MutexedQueue, AWriterOfAFullQueueWaitsForTheResumeLevel) {
    // Full at 4 items, with writers resuming at 1. The three pushes below stay under the limit, so
    // they return at once on this thread.
    Utils::MutexedQueue<int> queue(4, 1);
    for (int i = 0; i < 3; ++i) queue.Push(i);
    std::atomic<bool> pushed{false};
    std::thread writer([&] {
        queue.Push(3);  // fills the queue: waits until at most one item is left
        pushed = true;
    });
    while (queue.Size() < 4) std::this_thread::yield();
    // The pops bring the size from 4 to 3, 2 and then 1, and only the last reaches the resume
    // level. The item 3 stays in the queue, hence four writes but three reads in the statistics.
    for (int expected = 0; expected < 3; ++expected) {
        const auto item = queue.Pop(Platform::c_waitForever);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->first, expected);
    }
    // Joining first makes sure the blocked Push has returned before the flag and the statistics
    // are read.
    writer.join();
    EXPECT_TRUE(pushed);
    const auto stats = queue.GetStats();
    EXPECT_EQ(stats.wr, 4u);
    EXPECT_EQ(stats.rd, 3u);
    EXPECT_EQ(stats.wrWait, 1u);
    EXPECT_EQ(stats.maxSize, 4u);
}

TEST(FuncHost, MakingFromAnEmptyFunctionIsRefused) {
    Testing::AssertionCatcher catcher;
    Utils::FuncHostT<Platform::Mutex> host;
    EXPECT_EQ(catcher.Catch([&] { host.DoMake<false>(std::function<int(int)>()); }), L"f");
}

TEST(FuncHost, TheHostDiesOnlyAfterTheCallInProgress) {
    // Held by pointer so that another thread can destroy the host at a chosen moment, while the
    // function made from it lives on in this scope.
    auto host = std::make_unique<Utils::FuncHostT<Platform::Mutex>>();
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
    std::atomic<int> calls{0};
    const auto slow = host->DoMake<false>([&](int v) {
        ++calls;
        entered = true;
        while (!release) std::this_thread::yield();
        return v;
    });
    int first = 0;
    // The plain int is written by the caller thread and read only after its join, so it needs no
    // atomic.
    std::thread caller([&] { first = slow(7); });
    while (!entered) std::this_thread::yield();
    std::atomic<bool> destroyed{false};
    std::thread destroyer([&] {
        host.reset();
        destroyed = true;
    });
    // The destructor cannot finish while the call runs.
    for (int i = 0; i < 1000 && !destroyed; ++i) std::this_thread::yield();
    EXPECT_FALSE(destroyed);
    // This has to come before the joins: the caller spins until it is set, and the destroyer waits
    // for the caller.
    release = true;
    caller.join();
    destroyer.join();
    EXPECT_EQ(first, 7);
    // With the host gone the function still may be called, but it gives a default value, 0,
    // without entering the lambda. That is why the call count remains 1.
    EXPECT_EQ(slow(8), 0);
    EXPECT_EQ(calls, 1);
}

TEST(Split, PartsAndEmptyParts) {
    struct Case {
        std::string text;
        std::string delim;
        bool keepEmpty;
        std::vector<std::string> parts;
    };
    // Delimiters are matched from the left: in "a:::b" the first two colons separate and the third
    // belongs to the next part, ":b". An empty text gives one empty part when those are kept and
    // none otherwise.
    const Case cases[] = {
        {"a;b;c", ";", false, {"a", "b", "c"}},     {"a;;b;", ";", false, {"a", "b"}},
        {"a;;b;", ";", true, {"a", "", "b", ""}},   {";a", ";", true, {"", "a"}},
        {"", ";", false, {}},                       {"", ";", true, {""}},
        {"a::b", "::", false, {"a", "b"}},          {"a:::b", "::", false, {"a", ":b"}},
        {" a ; b ", ";", false, {" a ", " b "}},    {"abc", "abcd", true, {"abc"}},
    };
    for (const Case& c : cases) {
        // Split appends, so the two entries already there must survive, and the returned number is
        // the size of the whole vector: for "a;b;c" it is 2 + 3 = 5.
        std::vector<std::string> out{"x", "y"};
        EXPECT_EQ(Utils::Split(out, c.text, c.delim, c.keepEmpty), 2 + c.parts.size()) << c.text;
        EXPECT_EQ(std::vector<std::string>(out.begin() + 2, out.end()), c.parts) << c.text;
    }
    std::vector<std::wstring> wide;
    EXPECT_EQ(Utils::Split(wide, std::wstring(L"1,2"), std::wstring(L","), false), 2u);
    EXPECT_EQ(Utils::Split("p.q", "."), (std::vector<std::string>{"p", "q"}));
}

TEST(Split, RefusesAnEmptyDelimiterAndJoinAnEmptyExtractor) {
    Testing::AssertionCatcher catcher;
    std::vector<std::string> out;
    EXPECT_EQ(catcher.Catch([&] { Utils::Split(out, std::string("a"), std::string(), false); }), L"!delim.empty()");
    const std::vector<int> ints{1};
    // The empty braces stand for an extractor without a target, which is refused before any
    // element is joined.
    EXPECT_EQ(catcher.Catch([&] { Utils::Concater<std::vector<int>, std::string>::Do(ints, {}, ","); }),
              L"extractFn");
}

TEST(Concatenate, DefaultsToCommaSeparatedLexicalCasts) {
    EXPECT_EQ(Utils::ConcatenateElements(std::vector<int>{13, 14, 35}), "13,14,35");
    EXPECT_EQ(Utils::ConcatenateElements(std::vector<int>{}), "");
    EXPECT_EQ(Utils::ConcatenateElements<std::wstring>(std::vector<int>{-1}), L"-1");
    // The element type and the result type may differ, as the extractor does the conversion. The
    // delimiter goes between elements only, not after the last.
    const std::vector<std::string> names{"a", "b", "c"};
    EXPECT_EQ((Utils::Concater<std::vector<std::string>, std::wstring>::Do(
                  names, [](const std::string& n) { return L"'" + std::wstring(n.begin(), n.end()) + L"'"; }, L"; ")),
              L"'a'; 'b'; 'c'");
}

}  // namespace
