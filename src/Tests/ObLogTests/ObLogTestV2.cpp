// A walk through the logging interface (levels and their inheritance, tags, streams,
// generated names, tracing, lazy arguments) that checks activity and record counts.

#include <memory>
#include <string>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "ESS/Assert.h"
#include "ESS/Raise.h"
#include "ObLogV2/ObLogLevelsV2.h"
#include "ObLogV2/ObLogNodeV2.h"
#include "ObLogV2/ObLogRootV2.h"
#include "ObLogV2/ObLogTraceV2.h"
#include "TestFw2/Check.h"
#include "Tests/ObLogTests/LogCounterCheck.h"
#include "Utils/AppEntry.h"

using namespace ObLogV2;

namespace {

// Lives from static initialisation to the end of the process.
Log g_globalNodeTest(ObLog::Root(), "ObLogV2_globalNodeTest", CtorMode::Unique, ChildrenDetach::Forbid);

// Adds nothing, so its level comes from UserTag. TagsAndLevels needs that level to be admitted by
// a node at 4 and refused by one at 3.
class CustomTag : public UserTag {};

// Nodes live on the heap so that a test can end one at a chosen moment. Otherwise the local
// pointers go out of scope in reverse order, children before parents. The one parent that dies
// before its child, in DetachedChildren, is made with ChildrenDetach::Allow.
std::unique_ptr<Log> MakeNode(const Log& parent, const std::string& name, CtorMode mode = CtorMode::Unique,
                              ChildrenDetach detach = ChildrenDetach::Forbid) {
    return std::make_unique<Log>(parent, name, mode, detach);
}

// An argument whose text is made only when a record really is formatted; both steps
// show in the log.
class LazyArg {
public:
    LazyArg(const Log& log, int a, int b, std::string text) : m_log(log), m_a(a), m_b(b), m_text(std::move(text)) {}
    // Adds its record whether or not ToStr() ran, so a skipped argument shows as a destruction
    // without an evaluation. m_log is a reference: the node must outlive the argument.
    ~LazyArg() { m_log.Add(TagInfo(), "Arg: destruction"); }
    // A copy would add a destruction record of its own. With copying ruled out, the argument has
    // to be passed on by reference all the way to the formatter.
    LazyArg(const LazyArg&) = delete;
    LazyArg& operator=(const LazyArg&) = delete;

    // Reached through the formatter below, so this Add is nested in the formatting of the record
    // that carries the argument. For 3, 2 and "123" the text is "6 123".
    std::string ToStr() const {
        m_log.Add(TagInfo(), "Arg: evaluate");
        return fmt::format("{} {}", m_a * m_b, m_text);
    }

private:
    const Log& m_log;
    const int m_a;
    const int m_b;
    const std::string m_text;
};

// Wide twin of LazyArg, for wide format strings. Its text is fixed because the test is about when
// ToStr() runs, not about the values.
class LazyWArg {
public:
    explicit LazyWArg(const Log& log) : m_log(log) {}
    ~LazyWArg() { m_log.Add(TagInfo(), "Arg: destruction"); }
    LazyWArg(const LazyWArg&) = delete;
    LazyWArg& operator=(const LazyWArg&) = delete;

    std::wstring ToStr() const {
        m_log.Add(TagInfo(), "Arg: evaluate");
        return L"123";
    }

private:
    const Log& m_log;
};

}  // namespace

// The base class parses the format specification, so width and alignment work as for a string. The
// temporary string from ToStr() lives until the return expression is complete, which keeps the
// view onto it valid during the call.
template <>
struct fmt::formatter<LazyArg, char> : fmt::formatter<fmt::string_view, char> {
    auto format(const LazyArg& arg, fmt::format_context& ctx) const {
        return fmt::formatter<fmt::string_view, char>::format(arg.ToStr(), ctx);
    }
};

// fmt selects a formatter by argument type and character type together, so a wide format string
// needs this separate specialisation for wchar_t.
template <>
struct fmt::formatter<LazyWArg, wchar_t> : fmt::formatter<fmt::wstring_view, wchar_t> {
    auto format(const LazyWArg& arg, fmt::wformat_context& ctx) const {
        return fmt::formatter<fmt::wstring_view, wchar_t>::format(arg.ToStr(), ctx);
    }
};

namespace ObLogV2Tests {

// The count belongs to the log root, not to one node, so records written through other nodes in
// the meantime are counted too.
LogCounterCheck::LogCounterCheck() : m_start(ObLog::Instance().RecordCount()) {}

// Unsigned subtraction keeps the difference right when the 32-bit count wraps: a start of
// 4294967295 and a present count of 1 give 2. The start is never moved, so a second call measures
// from the creation again.
void LogCounterCheck::CheckDelta(std::uint32_t expected) const {
    const std::uint32_t actual = ObLog::Instance().RecordCount() - m_start;
    if (actual != expected) {
        ESS_THROW(ESS::Exception,
                  fmt::format(L"Bad log record count delta: expected {}, actual {}", expected, actual));
    }
}

}  // namespace ObLogV2Tests

namespace {

using ObLogV2Tests::LogCounterCheck;

// The node names matter: the rule for R.Test.Inner set in RunTest lowers the first node to 3,
// while Inner2, whose name merely begins alike, has to keep the 4 that comes from R.
void TagsAndLevels(const Log& test) {
    auto tag = std::make_unique<CustomTag>();
    // Made before both nodes, so that their creation notices fall into the count.
    const LogCounterCheck counter;
    auto inner = MakeNode(test, "Inner");
    inner->Add(*tag, "Boom!");
    TUT_ASSERT(!inner->Active(tag->Level()));
    auto inner2 = MakeNode(test, "Inner2");
    inner2->Add(*tag, "Boom");
    inner2->Add(*tag, "Box");
    TUT_ASSERT(inner2->Active(tag->Level()));
    // Inner2's creation notice and its two records; Inner, at level 3, writes no creation
    // notice (those are below Info).
    counter.CheckDelta(3);

    // Logged after the check, since these records would raise the difference. The dump goes in as
    // an argument, so braces in it are not read as placeholders.
    const Log& root = ObLog::Root();
    inner2->Add(TagInfo(), "flat view\n{}", root.DumpLevels(false));
    inner2->Add(TagInfo(), "hierarchy view\n{}", root.DumpLevels(true));
}

void DetachedChildren(const Log& test) {
    auto parent = MakeNode(test, "parent", CtorMode::Unique, ChildrenDetach::Allow);
    auto child = MakeNode(*parent, "child");
    // Ends the parent while its child is still alive; the child must be able to log without it.
    parent.reset();
    child->Add(TagInfo(), "parent is dead...");
}

// The rule R.TagTest = 0x2ff is a bit mask: bits 0 to 7 and bit 9 are set, bit 8 is clear. Level 9
// is to be dropped and level 10 written, so level n goes with bit n - 1. "Iherited" has no rule of
// its own and takes the mask from its parent.
void TagMasksAndStreams(const Log& test) {
    auto tagTest = MakeNode(ObLog::Root(), "TagTest");
    auto inherited = MakeNode(*tagTest, "Iherited");
    {
        const Tag tag9("9", 9);
        const Tag tag10("10", 10);
        // Made after the nodes, here and in the next block, so that creation notices stay out of
        // the count.
        const LogCounterCheck counter;
        inherited->Add(tag9, "ignored...");
        inherited->Add(tag10, L"will appear...");
        counter.CheckDelta(1);
    }

    auto classic = MakeNode(*tagTest, "Classic");
    auto fresh = MakeNode(*tagTest, "New");
    {
        const Tag custom("Custom", 16);
        const LogCounterCheck counter;
        fresh->MakeStream(custom) << "ignored " << 32;
        fresh->MakeStream(TagImportant()) << L"Output(), will appear " << 64;
        fresh->Add(TagInfo(), "() test {}", 32);
        fresh->Add(TagError(), L"() test {} vs {}", 64, 128);
        // Tests the level before a stream is made. The generic text parameter lets one lambda take
        // narrow and wide literals.
        const auto legacy = [&](const Tag& tag, auto text) {
            if (fresh->Active(tag.Level())) fresh->MakeStream(tag) << text;
        };
        legacy(TagInfo(), "legacy from lambda");
        legacy(TagError(), L"legacy from lambda");
        // Six writes are tried in this block, four direct and two through the lambda; three of
        // them must be recorded.
        counter.CheckDelta(3);
    }
    test.Add(TagInfo(), "hierarchy view\n{}", test.DumpLevels(true));
}

void GeneratedNames() {
    auto gener = MakeNode(ObLog::Root(), "generTest");
    auto one = MakeNode(*gener, "one", CtorMode::Generator);
    auto two = MakeNode(*gener, "two", CtorMode::Generator);
    auto unnamed = MakeNode(*gener, "", CtorMode::Generator);
    // The same name is requested twice while the first node still lives; both constructors have to
    // succeed.
    auto unique1 = MakeNode(*gener, "unique");
    auto unique2 = MakeNode(*gener, "unique");
    const Tag custom("custom", 16);
    const LogCounterCheck counter;
    one->Add(custom, "disabled");
    // The level is set on the parent but the next record goes through its child, so the change has
    // to reach nodes that already exist.
    gener->SetLevel(LevelToMask(16), true);
    one->Add(custom, "will appear");
    // "disabled" is to be dropped and "will appear" is one record, so the other one counted comes
    // from the SetLevel() call between them.
    counter.CheckDelta(2);
}

// Each format string has more placeholders than arguments, which fmt reports by throwing. Nothing
// here or in RunTest catches, so the test passes when Add deals with the error itself, for narrow
// and wide text alike.
void MissingArguments(const Log& test) {
    test.Add(TagInfo(), "{} ... {}");
    test.Add(TagInfo(), "{} ... {}", 1);
    test.Add(TagInfo(), L"{} ... {}");
    test.Add(TagInfo(), L"{} ... {}", 2);
}

void TracingTest() {
    auto tracing = MakeNode(ObLog::Root(), "Tracing");
    const std::string scope = Tracer::LocationText(ESS_LOCATION);
    tracing->Add(TagLogTrace(), "scope> {}", scope);
    // The closing line is written by a destructor, so it also appears when an exception leaves the
    // function. The object is declared after the node and the text it refers to and is therefore
    // destroyed before them.
    struct ScopeEnd {
        const Log& log;
        const std::string& scope;
        ~ScopeEnd() { log.Add(TagLogTrace(), "scope< {}", scope); }
    } scopeEnd{*tracing, scope};

    Tracer::MakeStream(ESS_LOCATION, false, *tracing, TagLogTrace());
    Tracer::MakeStream(ESS_LOCATION, false, *tracing, TagWarning());
    Tracer::MakeStream(ESS_LOCATION, false, *tracing, TagError()) << "additional output:" << 42;
    Tracer::Trace(ESS_LOCATION, false, *tracing, TagLogTrace(), "formatted '{}'", 42);
    Tracer::Trace(ESS_LOCATION, false, *tracing, TagWarning(), "formatted with tag '{}'", 42);

    auto wstr = MakeNode(*tracing, "wstr");
    Tracer::MakeStream(ESS_LOCATION, false, *wstr, TagError()) << L"additional output:" << 42;
    Tracer::Trace(ESS_LOCATION, false, *wstr, TagLogTrace(), L"formatted '{}'", 42);
    Tracer::Trace(ESS_LOCATION, false, *wstr, TagWarning(), L"formatted with tag '{}'", 42);

    // Both passes run through the same source lines, so each call hands over an identical location
    // twice; a once-only tag needs such a repeat to show its effect.
    for (int i = 0; i < 2; ++i) {
        Tracer::Trace(ESS_LOCATION, true, *tracing, TagLogTraceOnce(), "Critical error...");
        Tracer::Trace(ESS_LOCATION, true, *tracing, TagError(), L"Yet another critical error...");
    }
    tracing->Add(TagInfo(), ObLog::Instance().StatusText().c_str());
}

void LazyArguments() {
    auto lazy = MakeNode(ObLog::Root(), "Lazy");
    lazy->SetLevel(LevelToMask(7), true);
    const Tag tag123("123", 16);
    lazy->Add(TagWarning(), "ToStr() evaluation {}", LazyArg(*lazy, 3, 2, "123"));
    // Level 16 lies above the 7 set on the node, so ToStr() is not meant to run here. The argument
    // is still built and destroyed, as C++ evaluates it before Add is entered.
    lazy->Add(tag123, "ToStr() evaluation {}", LazyArg(*lazy, 2, 3, "123"));
    lazy->Add(TagWarning(), L"ToStr() wstring evaluation {}", LazyWArg(*lazy));
}

void LazyMacroTest() {
    auto log = MakeNode(ObLog::Root(), "LazyMacroTest");
    const Tag warn("warn", 2);
    int counter = 0;
    const auto complexInfo = [&counter] {
        ++counter;
        return std::string("some complex information");
    };
    if (log->Active(TagWarning().Level())) log->Add(TagWarning(), "info: {}", Deferred(complexInfo));
    if (log->Active(warn.Level())) log->Add(warn, "info without args");
    if (log->Active(TagWarning().Level())) log->Add(TagWarning(), "info without args-2");
    // Narrows the node between two identical guarded calls, so that the second one is skipped.
    log->SetLevel(LevelToMask(2), true);
    if (log->Active(TagWarning().Level())) log->Add(TagWarning(), "info: {}", Deferred(complexInfo));
    // The lambda counts its own runs: 1 means that exactly one of the two guarded calls evaluated
    // it.
    TUT_ASSERT(counter == 1);
}

// Failed checks leave by exception, so 0 is returned only after every step has passed. The rules
// are set first because the tests depend on the levels their nodes get from them.
int RunTest(const Utils::ArgStringList&) {
    LogRoot& inst = ObLog::Instance();
    static const char* const c_s =
        "R=4; R.Test.Inner = 3; \n\t\t\t\tR.TagTest = 0x2ff; R.TagTest.Classic = 4; R.TagTest.New = 4]; R.generTest = 3";
    ESS_ASSERT(inst.SetLogLevels(c_s));

    auto test = MakeNode(ObLog::Root(), "Test");
    test->Add(TagInfo(), "Hello{} World!", ",");
    g_globalNodeTest.Add(TagInfo(), "from global node...");

    TagsAndLevels(*test);
    DetachedChildren(*test);
    TagMasksAndStreams(*test);
    // Creates a node and destroys it at once, with no record added through it.
    MakeNode(ObLog::Root(), "AliveCheck").reset();
    GeneratedNames();
    MissingArguments(*test);
    TracingTest();
    LazyArguments();
    LazyMacroTest();
    return 0;
}

const Utils::DelayInit::Functor g_entry = Utils::AppEntry::RegisterItem("ObLogTestV2", RunTest, true);

}  // namespace
