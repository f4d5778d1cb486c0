/*
 * Exercises the tree of log nodes: how names are made unique or refused, what nodes log about
 * their creation and destruction, and what happens to children that outlive their parent's handle.
 * Most tests build nodes under a fresh capturing root "R"; the last two use the one root of the
 * process, whose output directions remain from one test to the next. Where the order of
 * destruction matters, handles are held in unique_ptr and reset by hand, often after clearing the
 * capture so that only the lines of the teardown remain.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "ObLogV2/ObLogPathV2.h"
#include "Platform/AbortProcess.h"
#include "Support/AssertionCatcher.h"
#include "Utils/DebugLogFile.h"

namespace {

using namespace ObLogV2;
using LogTesting::CapturedRoot;
using testing::ElementsAre;
using testing::MatchesRegex;

std::string PathOf(const Log& log) { return log.GetPath().FullName(); }

// A taken name does not stop construction: the newcomer gets the suffix "_err-" and a number, here
// 0 and then 1. The conflict is logged under "R" because that is where the names collide.
TEST(LogNodeNaming, ATakenUniqueNameBecomesAnErrNameAndTheConflictIsLoggedOnTheParent) {
    CapturedRoot c;
    Log a(c.R(), "A", CtorMode::Unique, ChildrenDetach::Forbid);
    Log a2(c.R(), "A", CtorMode::Unique, ChildrenDetach::Forbid);
    Log a3(c.R(), "A", CtorMode::Unique, ChildrenDetach::Forbid);
    EXPECT_EQ(PathOf(a), "R.A");
    EXPECT_EQ(PathOf(a2), "R.A_err-0");
    EXPECT_EQ(PathOf(a3), "R.A_err-1");
    EXPECT_THAT(c.Lines("LogError"), ElementsAre("R|Unique name 'A' conflict, use 'A_err-0' instead",
                                                 "R|Unique name 'A' conflict, use 'A_err-1' instead"));
}

// The counter belongs to the parent, not to the base name. "x" tries 0, finds "x-0" taken and uses
// 1, so "Sess" goes on with 2 and 3 and "proto" with 4.
TEST(LogNodeNaming, GeneratedNamesShareOneCounterPerParentAndSkipTakenNames) {
    CapturedRoot c;
    Log parent(c.R(), "P", CtorMode::Unique, ChildrenDetach::Forbid);
    Log taken(parent, "x-0", CtorMode::Unique, ChildrenDetach::Forbid);
    Log x(parent, "x", CtorMode::Generator, ChildrenDetach::Forbid);       // x-0 is taken: x-1
    Log s1(parent, "Sess", CtorMode::Generator, ChildrenDetach::Forbid);   // the counter stands at 2
    Log s2(parent, "Sess", CtorMode::Generator, ChildrenDetach::Forbid);
    Log proto(parent, "proto", CtorMode::Generator, ChildrenDetach::Forbid);
    Log other(c.R(), "Q", CtorMode::Unique, ChildrenDetach::Forbid);
    // In Generator mode an empty base name is replaced by "log". In Unique mode an empty name is
    // refused, as the next test shows.
    Log unnamed(other, "", CtorMode::Generator, ChildrenDetach::Forbid);  // a fresh counter
    EXPECT_EQ(PathOf(x), "R.P.x-1");
    EXPECT_EQ(PathOf(s1), "R.P.Sess-2");
    EXPECT_EQ(PathOf(s2), "R.P.Sess-3");
    EXPECT_EQ(PathOf(proto), "R.P.proto-4");
    EXPECT_EQ(PathOf(unnamed), "R.Q.log-0");
    EXPECT_TRUE(c.Lines("LogError").empty());  // generated names are no conflict
}

TEST(LogNodeNaming, BadNamesStopWithTheNameAndItsBytesAndLeaveTheParentUnchanged) {
    CapturedRoot c;
    Testing::AssertionCatcher catcher;
    // The second item is the expected assertion text. It repeats the name and lists its bytes in
    // hex, so characters that cannot be seen, such as the tab (09), can still be identified.
    const std::pair<std::string, std::wstring> refused[] = {
        {"a.b", L"Bad log name 'a.b' (61 2e 62)"},
        {"a\tb", L"Bad log name 'a\tb' (61 09 62)"},
        {"caf\xC3\xA9", L"Bad log name 'caf\u00E9' (63 61 66 c3 a9)"},
        {"\x7F\x80", L"Bad log name '\x7F' (7f 80)"},  // the lone 0x80 is no UTF-8 character
    };
    for (const auto& [name, text] : refused) {
        // The init-capture is needed because a structured binding cannot be captured directly by a
        // lambda before C++20.
        EXPECT_EQ(catcher.Catch([&, &n = name] { Log bad(c.R(), n, CtorMode::Unique, ChildrenDetach::Forbid); }), text)
            << name;
    }
    EXPECT_EQ(catcher.Catch([&] { Log bad(c.R(), "", CtorMode::Unique, ChildrenDetach::Forbid); }),
              L"!origName.empty()");
    // The cast makes a mode that is neither Unique nor Generator, which the constructor has to
    // refuse.
    EXPECT_EQ(catcher.Catch([&] { Log bad(c.R(), "x", static_cast<CtorMode>(2), ChildrenDetach::Forbid); }),
              L"(mode == CtorMode::Unique) || (mode == CtorMode::Generator)");

    // Blanks and "~" are fine; none of the refused nodes stayed in the tree.
    Log blank(c.R(), "a b~", CtorMode::Unique, ChildrenDetach::Forbid);
    // A refused node that had stayed registered would show up as an extra line here.
    EXPECT_EQ(c.R().DumpLevels(false),
              "R                    = 32]\n"
              "R.a b~               = 32]");
}

// Marks the edges of what a name may contain: 0x7F passes, while 0x1F, 0x80, the empty name and
// the dot do not. A dot inside a name would read as another level of the path.
TEST(LogNodeNaming, NamesAreCheckedAfterTheSuffixIsAdded) {
    EXPECT_TRUE(Path::IsValidName("a b~"));
    EXPECT_TRUE(Path::IsValidName("\x7F"));
    EXPECT_FALSE(Path::IsValidName(""));
    EXPECT_FALSE(Path::IsValidName("."));
    EXPECT_FALSE(Path::IsValidName("\x1F"));
    EXPECT_FALSE(Path::IsValidName("\x80"));
}

TEST(LogNodeTree, NodesTraceTheirCreationWithTheirMaskAndItsSourceAndTheirDestruction) {
    CapturedRoot c;
    {
        Log node(c.R(), "N", CtorMode::Unique, ChildrenDetach::Forbid);
        // An ASSERT, because the next line reads element 0.
        ASSERT_EQ(c.Lines("LogTrace").size(), 1u);
        // The address differs from run to run, hence the pattern. "inherited" tells that the mask
        // came from the parent and was not set on the node itself.
        EXPECT_THAT(c.Lines("LogTrace")[0], MatchesRegex("R\\.N\\|ctor\\(0x[0-9a-f]+\\), lev '32\\]' inherited"));
        c.Clear();
    }
    EXPECT_THAT(c.Lines("LogTrace"), ElementsAre("R.N|dtor"));
}

// The notices are 40 % of a healthy session's lines: a log at Info (the default) has none.
TEST(LogNodeTree, ANodeAtInfoOrLessWritesNeitherCreationNorDestruction) {
    // Level 7 is Info, and 5 is a stricter setting. The creation and destruction notices use
    // LogTrace, which is active at neither.
    for (const short level : {short{7}, short{5}}) {
        SCOPED_TRACE(level);
        CapturedRoot c;
        Log quiet(c.R(), "Quiet", CtorMode::Unique, ChildrenDetach::Forbid);
        // The level is set on an outer node, and the two nodes under test inherit it. The outer
        // node was itself created at the default level, so its own notice is cleared afterwards.
        quiet.SetLevel(LevelToMask(level), false);
        c.Clear();
        auto parent = std::make_unique<Log>(quiet, "Parent", CtorMode::Unique, ChildrenDetach::Allow);
        auto child = std::make_unique<Log>(*parent, "Child", CtorMode::Unique, ChildrenDetach::Forbid);
        parent.reset();  // detached: the child keeps it
        child.reset();
        // Looks at the lines of all tags, so a notice that moved to another tag would be noticed
        // too. The outer node is still alive here and has nothing to report yet.
        EXPECT_THAT(c.All(), testing::IsEmpty());
    }
}

TEST(LogNodeTree, DetachedChildrenUnderAllowAreReportedQuietlyAndKeepTheirPath) {
    CapturedRoot c;
    auto parent = std::make_unique<Log>(c.R(), "parent", CtorMode::Unique, ChildrenDetach::Allow);
    auto child = std::make_unique<Log>(*parent, "child", CtorMode::Unique, ChildrenDetach::Forbid);
    c.Clear();
    // Only the handle goes. The child keeps the parent's node alive, which is why its path still
    // reads "R.parent.child" afterwards.
    parent.reset();
    EXPECT_THAT(c.All(), ElementsAre("R.parent|LogTrace|dtor: 0 copy remains + 1 children\nchild"));

    c.Clear();
    child->Add(TagInfo(), "still here");
    // The last child releases the parent's node, so the child's "dtor" line comes first and the
    // parent's follows.
    child.reset();  // the parent node goes with its last child
    EXPECT_THAT(c.All(), ElementsAre("R.parent.child|Info|still here", "R.parent.child|LogTrace|dtor",
                                     "R.parent|LogTrace|dtor"));
}

// The quiet report counts all five children but names only the first two, then puts "..." for the
// rest, which keeps the line short for parents with many children.
TEST(LogNodeTree, TheShortChildrenDescriptionNamesTwoChildren) {
    CapturedRoot c;
    auto parent = std::make_unique<Log>(c.R(), "parent", CtorMode::Unique, ChildrenDetach::Allow);
    std::vector<std::unique_ptr<Log>> children;
    for (int i = 0; i < 5; ++i) {
        children.push_back(std::make_unique<Log>(*parent, "c", CtorMode::Generator, ChildrenDetach::Forbid));
    }
    c.Clear();
    parent.reset();
    EXPECT_THAT(c.Lines("LogTrace"), ElementsAre("R.parent|dtor: 0 copy remains + 5 children\nc-0\nc-1\n..."));
}

// The same situation as under Allow, but reported as Error and with a level dump of the subtree
// instead of the short list of names. Outside debug mode the process goes on, and the child
// remains usable until its own end.
TEST(LogNodeTree, DetachedChildrenUnderForbidAreAnErrorWithTheTreeDump) {
    CapturedRoot c;
    auto parent = std::make_unique<Log>(c.R(), "parent", CtorMode::Unique, ChildrenDetach::Forbid);
    Log child(*parent, "child", CtorMode::Unique, ChildrenDetach::Forbid);
    c.Clear();
    parent.reset();
    EXPECT_THAT(c.Lines("Error"), ElementsAre("R.parent|dtor: 0 copy remains + 1 children\n"
                                              "parent               = 32]\n"
                                              "    child            = 32]"));
}

// Debug mode turns the detached-children error into a process exit, so the statement runs in a
// child process. The mode is set on that process's own root and does not leak into other tests.
// The plus sign is escaped because the expected text is a regular expression.
TEST(LogNodeTreeDeathTest, DetachedChildrenUnderForbidAreFatalInDebugMode) {
    EXPECT_EXIT(
        {
            CapturedRoot c;
            c.Root().SetDebugMode(true);
            auto parent = std::make_unique<Log>(c.R(), "parent", CtorMode::Unique, ChildrenDetach::Forbid);
            Log child(*parent, "child", CtorMode::Unique, ChildrenDetach::Forbid);
            parent.reset();
        },
        testing::ExitedWithCode(Platform::c_fatalExitCode),
        "ObLog detached children, node R.parent; dtor: 0 copy remains \\+ 1 children");
}

TEST(LogNodeTree, AHandleUsedAfterItsDestructionIsCaught) {
    CapturedRoot c;
    Testing::AssertionCatcher catcher;
    alignas(Log) unsigned char storage[sizeof(Log)];
    // Built in storage owned by the test, so the destructor can be run by hand without the memory
    // being released.
    Log* p = new (storage) Log(c.R(), "gone", CtorMode::Unique, ChildrenDetach::Forbid);
    p->~Log();
    const auto text = catcher.Catch([&] { p->Add(TagInfo(), "late"); });
    // Stops here if no assertion fired, since the next line dereferences the optional.
    ASSERT_TRUE(text.has_value());
    EXPECT_THAT(Utils::WideToUtf8(*text), MatchesRegex("Log node\\(0x[0-9a-f]+\\) is dead"));
}

TEST(LogNodeTree, LevelDumpsListTheSubtreeInCreationOrder) {
    CapturedRoot c;
    Log top(c.R(), "Top", CtorMode::Unique, ChildrenDetach::Forbid);
    Log a(top, "A", CtorMode::Unique, ChildrenDetach::Forbid);
    // Longer than the 20 columns reserved for names. The dump must print it in full and let the
    // equals sign move to the right.
    Log a1(a, "AVeryLongNodeNameOverTwenty", CtorMode::Unique, ChildrenDetach::Forbid);
    Log b(top, "B", CtorMode::Unique, ChildrenDetach::Forbid);
    // Only this node gets a mask of its own. It shows "Info]" while the others keep the inherited
    // "32]".
    b.SetLevel(LevelToMask(7), false);
    // With true, the dump gives bare names, indented by four blanks per level, and the indent
    // counts towards the 20 columns. With false, it gives full paths without an indent. In both, a
    // node's children come before its next sibling.
    EXPECT_EQ(top.DumpLevels(true),
              "Top                  = 32]\n"
              "    A                = 32]\n"
              "        AVeryLongNodeNameOverTwenty = 32]\n"
              "    B                = Info]");
    EXPECT_EQ(top.DumpLevels(false),
              "R.Top                = 32]\n"
              "R.Top.A              = 32]\n"
              "R.Top.A.AVeryLongNodeNameOverTwenty = 32]\n"
              "R.Top.B              = Info]");
}

TEST(LogNodeTree, TheProcessRootIsMadeOnceWithItsNodeRAndTakesOverTheEarlyDebugLog) {
    LogRoot& root = ObLog::Instance();
    auto formatter = std::make_shared<LogTesting::CaptureFormatter>();
    // The direction is added to the root of the whole process and is not removed here, so it also
    // receives what later tests write.
    root.ChangeDirections([&](LogDirections& dirs) {
        dirs.Add({"capture", formatter, std::make_shared<LogTesting::CaptureDevice>()});
    });
    // The braces must survive: early debug log text is passed on as plain text, not as a format
    // string.
    Utils::DebugLogFile::Write(L"line {} as written", true);
    Utils::DebugLogFile::Write(std::string("narrow caf\xC3\xA9"), false);
    std::vector<std::string> debugLines;
    for (const LogRecord& r : formatter->m_records) {
        // The root serves the whole process, so records of other nodes are filtered out by path.
        if (r.m_path == "R.UtilsDebugLog") debugLines.push_back(r.m_tag + "|" + Utils::WideToUtf8(r.Text()));
    }
    EXPECT_THAT(debugLines, ElementsAre("Info|line {} as written", "Info|narrow caf\xC3\xA9"));
    // This program links the log alone: no other static node hangs under the root.
    EXPECT_EQ(root.RootNode().DumpLevels(false),
              "R                    = 32]\n"
              "R.UtilsDebugLog      = 32]");

    EXPECT_EQ(&ObLog::Instance(), &root);
    EXPECT_EQ(&ObLog::Root(), &root.RootNode());
    EXPECT_EQ(PathOf(ObLog::Root()), "R");
    // Created only after the dump was compared, otherwise it would appear there as a third line.
    Log node(ObLog::Root(), "ProcessRootTest", CtorMode::Unique, ChildrenDetach::Forbid);
    EXPECT_EQ(&node.Root(), &root);
}

// A device that reports through the early debug log while it writes one of that log's
// own lines: the log is not locked meanwhile, and the log tree queues the inner line.
TEST(LogNodeTree, ADeviceMayWriteToTheEarlyDebugLog) {
    LogRoot& root = ObLog::Instance();
    auto formatter = std::make_shared<LogTesting::CaptureFormatter>();
    auto device = std::make_shared<LogTesting::CaptureDevice>();
    // Reacts to the line "outer" alone. The inner line has a different text, so it does not
    // trigger another write and the recursion ends. The lambda captures nothing, so it stays valid
    // although the direction outlasts this test.
    device->m_onWrite = [](const std::wstring& line) {
        if (line == L"outer") Utils::DebugLogFile::Write(L"from the device", false);
    };
    // The name must differ from "capture", which the previous test may have left on the same root:
    // a duplicate direction is refused.
    root.ChangeDirections([&](LogDirections& dirs) { dirs.Add({"reporting device", formatter, device}); });
    Utils::DebugLogFile::Write(L"outer", false);
    std::vector<std::string> debugLines;
    for (const LogRecord& r : formatter->m_records) {
        if (r.m_path == "R.UtilsDebugLog") debugLines.push_back(Utils::WideToUtf8(r.Text()));
    }
    // The inner line comes second because it waits until the outer one is done. The added suffix
    // marks it as written from within another write.
    EXPECT_THAT(debugLines, ElementsAre("outer", "from the device [ObLog recursive call]"));
}

}  // namespace
