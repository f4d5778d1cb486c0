/*
 * Checks how a call stack is captured, resolved to names and written as text. Out-of-line helpers
 * capture from a frame whose name is known, and the tests look for that name in the result. The
 * walker is also driven with made-up address lists and the formatter with hand-built records, so
 * their rules show without a real stack. Captures consult a hook held in a global pointer, which
 * Policy sets while it lives, so it must be cleared again before other tests capture. Expectations
 * that need debug information are skipped when the program carries none.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Platform/DebugInfo.h"
#include "Platform/StackTrace.h"
#include "Platform/StackWalker.h"

namespace {

using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

// Splits at each newline and keeps empty lines in between. A closing newline adds no empty entry:
// "a\nb\n" gives "a" and "b".
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    // Only text after the last newline is left here; when the text ends in a newline, start equals
    // its size.
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// Kept out of line so that they have frames of their own.
__attribute__((noinline)) std::string TraceFromHere() {
    std::string text = Platform::GetStackTrace(true);
    // With work left after the call, the call cannot become a tail call, which would remove this
    // frame from the stack before it is captured.
    asm volatile("" ::: "memory");
    return text;
}

__attribute__((noinline)) std::string StackStringFromHere() {
    std::string text = Platform::GetStackTraceString().Str();
    asm volatile("" ::: "memory");
    return text;
}

// The same stack, written at once and written later.
__attribute__((noinline)) std::pair<std::string, Platform::StackTraceText> BothTracesFromHere() {
    // Both captures are made from this one frame, so they differ only in the return address inside
    // this function. Written as names alone, the two texts can be compared whole.
    std::string now = Platform::GetStackTrace(true);
    Platform::StackTraceText later = Platform::GetStackTrace(true, Platform::c_deferNames);
    asm volatile("" ::: "memory");
    return {now, later};
}

// The text is returned without being read, so its names are still to be written when this frame is
// already gone.
__attribute__((noinline)) Platform::StackTraceText DeferredTraceFromHere() {
    Platform::StackTraceText text = Platform::GetStackTrace(true, Platform::c_deferNames);
    asm volatile("" ::: "memory");
    return text;
}

__attribute__((noinline)) int KnownFunction(int x) {
    // The operand tells the compiler that x may change here, so the result cannot be worked out
    // ahead of time.
    asm volatile("" : "+r"(x));
    return x + 1;
}

TEST(StackTrace, WithDebugInformationTheTraceStartsAtTheCallerAndNamesEachFrame) {
    if (!Platform::IsPdbPresent()) GTEST_SKIP() << "the test program carries no debug information";
    const std::string text = TraceFromHere();
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    const std::vector<std::string> lines = Lines(text);
    EXPECT_EQ(lines.front(), "(anonymous namespace)::TraceFromHere");
    EXPECT_THAT(text, Not(HasSubstr("Platform::GetStackTrace")));
    EXPECT_THAT(text, Not(HasSubstr("boost::stacktrace")));
    for (const std::string& line : lines) EXPECT_THAT(line, Not(StartsWith("0x"))) << line;
    // The newlines on both sides demand a line that is exactly "main", not a longer name that
    // contains it.
    EXPECT_THAT(text, HasSubstr("\nmain\n"));
}

TEST(StackTrace, WithoutSkippingTheCaptureMachineryStays) {
    const std::string text = Platform::GetStackTrace(false);
    EXPECT_THAT(text, HasSubstr("Platform::GetStackTrace"));
}

TEST(StackTrace, TheTraceOfTheServiceStartsWithTheServiceItself) {
    if (!Platform::IsPdbPresent()) GTEST_SKIP() << "the test program carries no debug information";
    const std::vector<std::string> lines = Lines(StackStringFromHere());
    ASSERT_GE(lines.size(), 2u);
    // The service's own frame stays on top here, whereas a direct GetStackTrace call starts its
    // trace at the caller.
    EXPECT_EQ(lines[0], "Platform::GetStackTraceString");
    EXPECT_EQ(lines[1], "(anonymous namespace)::StackStringFromHere");
}

TEST(StackTrace, ConcurrentCapturesEachSeeTheirOwnStack) {
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&good] {
            for (int n = 0; n < 5; ++n) {
                // Assertions are left to the main thread; the workers only count, hence the
                // atomic. Four threads with five captures each must give 20.
                if (StackStringFromHere().find("StackStringFromHere") != std::string::npos) ++good;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(good.load(), 20);
}

TEST(StackTrace, ADeferredTextIsTheTextWrittenAtOnce) {
    if (!Platform::IsPdbPresent()) GTEST_SKIP() << "without debug information each line holds its own address";
    const auto [now, later] = BothTracesFromHere();
    EXPECT_EQ(Lines(now).front(), "(anonymous namespace)::BothTracesFromHere");
    EXPECT_EQ(later.Str(), now);
}

TEST(StackTrace, ADeferredTextIsWrittenOnceForEveryCopyOnAnyThread) {
    // Read only after the captured frames have returned, from several threads at once.
    const Platform::StackTraceText captured = DeferredTraceFromHere();
    std::vector<Platform::StackTraceText> copies(4, captured);
    std::vector<const std::string*> seen(copies.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < copies.size(); ++i) {
        // The index is captured by value because the loop goes on changing it. Each thread writes
        // only its own slot of a vector sized beforehand, so no lock is needed.
        threads.emplace_back([&, i] { seen[i] = &copies[i].Str(); });
    }
    for (auto& t : threads) t.join();
    EXPECT_THAT(captured.Str(), HasSubstr("DeferredTraceFromHere"));
    // Addresses are compared, not contents: equal pointers prove that the copies share one written
    // text instead of each writing its own.
    for (const std::string* text : seen) EXPECT_EQ(text, &captured.Str());
}

TEST(StackWalker, ResolvesAnAddressToItsFunctionAndModule) {
    Platform::StackWalker& walker = Platform::GetStackWalker();
    Platform::StackFrameRecord frame;
    const auto address = reinterpret_cast<std::uint64_t>(&KnownFunction);
    ASSERT_TRUE(walker.ResolveAddress(address, frame, false));
    EXPECT_EQ(frame.m_address, address);
    EXPECT_EQ(frame.m_name, "(anonymous namespace)::KnownFunction");
    EXPECT_EQ(frame.m_undName, "(anonymous namespace)::KnownFunction");
    EXPECT_EQ(frame.m_undFullName, "(anonymous namespace)::KnownFunction(int)");
    EXPECT_EQ(frame.m_offsetFromSymbol, 0u);
    EXPECT_EQ(frame.m_moduleName, "PlatformTests");
    EXPECT_NE(frame.m_baseOfImage, 0u);
    // The symbol type is only fixed when debug information is present, so it is not checked
    // otherwise.
    if (Platform::IsPdbPresent()) {
        EXPECT_EQ(frame.m_symType, Platform::SymPdb);
        EXPECT_STREQ(frame.m_symTypeText, "PDB");
    }
    EXPECT_THAT(frame.m_loadedImageName, testing::EndsWith("/PlatformTests"));
    // A return address just past the function still belongs to it.
    Platform::StackFrameRecord inside;
    ASSERT_TRUE(walker.ResolveAddress(address + 1, inside, true));
    EXPECT_EQ(inside.m_name, frame.m_name);

    Platform::StackFrameRecord none;
    // No function lies at address zero, so the look-up must report failure rather than hand back
    // an empty record as a success.
    EXPECT_FALSE(walker.ResolveAddress(0, none));
}

// Only the last parameter list and what follows it go. In "f()::{lambda(int)#1}::operator()(int)
// const" the parentheses of f, of the lambda and of the operator's own name stay, and just "(int)
// const" is cut. A leading return type stays too, as in "void ns::t<int>".
TEST(StackWalker, NamesDropParametersQualifiersAndAbiTags) {
    const struct {
        const char* full;
        const char* bare;
    } cases[] = {
        {"ns::f(int)", "ns::f"},
        {"ns::C::g(char const*) const", "ns::C::g"},
        {"ns::C::h() &&", "ns::C::h"},
        {"Platform::GetStackTraceString[abi:cxx11]()", "Platform::GetStackTraceString"},
        {"X::operator()(int) const", "X::operator()"},
        {"f()::{lambda(int)#1}::operator()(int) const", "f()::{lambda(int)#1}::operator()"},
        {"void ns::t<int>(std::vector<int, std::allocator<int> > const&)", "void ns::t<int>"},
        {"(anonymous namespace)::Recurse(int) [clone .isra.0]", "(anonymous namespace)::Recurse"},
        {"f(int) [clone .constprop.0] [clone .isra.0]", "f"},
        {"main", "main"},
        {"_start", "_start"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(Platform::NameWithoutParameters(c.full), c.bare) << c.full;
}

TEST(StackWalker, SymbolTypeTexts) {
    const char* expected[] = {"-nosymbols-", "COFF", "CV", "PDB", "-exported-", "-deferred-", "SYM", "DIA", "Virtual"};
    for (std::uint32_t i = 0; i < 9; ++i) EXPECT_STREQ(Platform::SymTypeText(i), expected[i]);
    // The nine types run from 0 to 8; the first number past them gives a null pointer, so a caller
    // must check before printing.
    EXPECT_EQ(Platform::SymTypeText(9), nullptr);
}

// Keeps the walker's diagnostics.
class RecordingWalker : public Platform::StackWalker {
public:
    RecordingWalker() : StackWalker(OptionsAll, "/my/symbols") {}
    std::string m_output;

protected:
    // Pieces are joined, so a message can be found however many calls delivered it.
    void Output(const std::string& text) override { m_output += text; }
};

TEST(StackWalker, AWalkThatKeepsReturningToItselfEndsAfterAThousandRepetitions) {
    RecordingWalker walker;
    std::vector<std::uint64_t> addresses = {0x10, 0x20};
    addresses.insert(addresses.end(), 1500, 0x30);
    // Each step pairs an address with the next one as its return address. The list gives 0x10 to
    // 0x20, 0x20 to 0x30, then 1499 steps from 0x30 to itself, of which 1000 are kept.
    const std::vector<Platform::CapturedFrame> steps = walker.StepsFromAddresses(addresses.data(), addresses.size());
    // Two ordinary steps, then a thousand repetitions; the next one ends the walk.
    ASSERT_EQ(steps.size(), 2u + 1000u);
    EXPECT_EQ(steps[0].m_pc, 0x10u);
    EXPECT_EQ(steps[0].m_returnAddress, 0x20u);
    EXPECT_EQ(steps[1].m_returnAddress, 0x30u);
    EXPECT_EQ(steps.back().m_pc, 0x30u);
    EXPECT_THAT(walker.m_output, HasSubstr("ERROR: StackWalk64-Endless-Callstack!, GetLastError: 0 (Address: 0x30)\n"));
}

TEST(StackWalker, RepetitionsThatStopInTimeDoNotEndTheWalk) {
    RecordingWalker walker;
    std::vector<std::uint64_t> addresses(1000, 0x30);  // 999 repetitions, then the last step
    addresses.push_back(0x40);
    addresses.insert(addresses.end(), 1000, 0x50);
    // The runs hold 999 repetitions of 0x30 and 999 of 0x50, 1998 in all. The walk survives only
    // if the count starts again once a step leads elsewhere.
    const auto steps = walker.StepsFromAddresses(addresses.data(), addresses.size());
    EXPECT_EQ(steps.size(), addresses.size());
    // The last address has no successor, so its return address is zero.
    EXPECT_EQ(steps.back().m_returnAddress, 0u);
    EXPECT_EQ(walker.m_output, "");
}

TEST(StackWalker, ReportsItsSetUpAndModules) {
    RecordingWalker walker;
    // Loading happens after construction, which matters for the recording: a virtual call made in
    // the base constructor would not reach this class's Output.
    ASSERT_TRUE(walker.LoadSymbols());
    EXPECT_THAT(walker.SearchPath(), StartsWith("/my/symbols;"));
    EXPECT_THAT(walker.SearchPath(), HasSubstr("/usr/lib/debug;"));
    EXPECT_THAT(walker.m_output, HasSubstr("SymInit: Symbol-SearchPath: '/my/symbols;"));
    EXPECT_THAT(walker.m_output, HasSubstr("OS-Version: "));
    // The type may be any text, so the line is expected with or without debug information, but the
    // PDB path must not be empty.
    EXPECT_THAT(walker.m_output, testing::ContainsRegex("/PlatformTests:PlatformTests \\(0x[0-9a-f]+\\), size: [0-9]+ "
                                                        "\\(result: 0\\), SymType: '[-A-Za-z]+', PDB: '[^']+'\n"));
}

TEST(StackItemFormater, WritesNamesOrAddressesAndNames) {
    Platform::StackFrameRecord named;
    named.m_address = 0x12ab;
    named.m_name = "ns::f";
    Platform::StackFrameRecord unnamed;
    unnamed.m_address = 0xffffffffffffffff;
    const std::vector<Platform::StackFrameRecord> frames = {named, unnamed};
    EXPECT_EQ(Platform::FormatStackLines(frames, Platform::StackItemFormater::NameOnly(), false), "ns::f\n<undefined>\n");
    // Addresses are padded to 16 hexadecimal digits and parted from the name by a tab. A record
    // without a name still gets its line.
    EXPECT_EQ(Platform::FormatStackLines(frames, Platform::StackItemFormater::AddressAndName(), false),
              "0x00000000000012ab\tns::f\n0xffffffffffffffff\t<undefined>\n");
}

TEST(StackItemFormater, SkippingDropsEverythingUpToTheEntryPoint) {
    auto frames = [](std::initializer_list<const char*> names) {
        std::vector<Platform::StackFrameRecord> list;
        for (const char* name : names) {
            list.emplace_back();
            list.back().m_name = name;
        }
        return list;
    };
    const auto nameOnly = Platform::StackItemFormater::NameOnly();
    const auto stack = frames({"capture", "Platform::GetStackTrace", "Platform::GetStackTraceString", "caller", "main"});
    // The entry point "Platform::GetStackTrace" is dropped along with what precedes it. The next
    // name begins with the same text but is kept.
    EXPECT_EQ(Platform::FormatStackLines(stack, nameOnly, true), "Platform::GetStackTraceString\ncaller\nmain\n");
    EXPECT_EQ(Platform::FormatStackLines(stack, nameOnly, false),
              "capture\nPlatform::GetStackTrace\nPlatform::GetStackTraceString\ncaller\nmain\n");
    // Without the entry point among the names nothing is dropped.
    EXPECT_EQ(Platform::FormatStackLines(frames({"a", "b"}), nameOnly, true), "a\nb\n");
    EXPECT_EQ(Platform::FormatStackLines({}, nameOnly, true), "");
}

// A policy that counts what it is asked and told.
class Policy : public Platform::IStackTraceHook {
public:
    // The object registers itself, so it must outlive the captures it watches, and only one may
    // exist at a time: the destructor sets the pointer to null, not to an earlier hook.
    explicit Policy(bool allowed) : m_allowed(allowed) { Platform::g_pStackTraceHook = this; }
    ~Policy() override { Platform::g_pStackTraceHook = nullptr; }

    bool IsAllowed() override {
        ++m_asked;
        return m_allowed;
    }
    void OnCaptured(std::int64_t elapsedMs, const Platform::StackTraceText& text) override {
        // Str() is copied into a string of its own, so the report can be compared after the
        // capture's text is gone.
        m_told.push_back(text.Str());
        m_elapsedMs = elapsedMs;
    }

    bool m_allowed;
    int m_asked = 0;
    std::vector<std::string> m_told;
    // Starts below zero, so that a value of zero or more proves a report arrived.
    std::int64_t m_elapsedMs = -1;
};

TEST(StackTraceService, APolicyThatForbidsCapturesGetsNoReport) {
    Policy policy(false);
    // A refusal gives a fixed text in place of a stack; the hook is asked once and told nothing.
    EXPECT_EQ(Platform::GetStackTraceString().Str(), "<Disabled by hook!>");
    EXPECT_EQ(policy.m_asked, 1);
    EXPECT_TRUE(policy.m_told.empty());
}

TEST(StackTraceService, EveryCaptureIsReportedToThePolicyWithItsTime) {
    Policy policy(true);
    const std::string text = StackStringFromHere();
    EXPECT_THAT(text, HasSubstr("StackStringFromHere"));
    ASSERT_EQ(policy.m_told.size(), 1u);
    EXPECT_EQ(policy.m_told[0], text);
    EXPECT_GE(policy.m_elapsedMs, 0);
}

TEST(StackTraceService, WithoutAPolicyCapturesStillWork) {
    // Guards the premise: a hook left behind by an earlier test would make this one prove nothing.
    ASSERT_EQ(Platform::g_pStackTraceHook, nullptr);
    EXPECT_THAT(StackStringFromHere(), HasSubstr("StackStringFromHere"));
}

}  // namespace
