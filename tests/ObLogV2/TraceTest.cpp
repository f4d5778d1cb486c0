/*
 * Pins down what the tracer writes for a source location and when a once-only trace is held back.
 * Text and format calls go through Tracer::Trace, stream output through MakeStream, and both write
 * to one node below a captured root. The two differ under a disabled tag: Trace leaves the
 * location unused, while a stream uses it up.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "LogCapture.h"
#include "ObLogV2/ObLogTraceV2.h"

namespace {

using namespace ObLogV2;
using LogTesting::CapturedRoot;
using testing::ElementsAre;
using testing::MatchesRegex;

class LogTrace : public testing::Test {
protected:
    // Runs after both members are built, so nothing logged while setting up the tree is counted.
    LogTrace() { c.Clear(); }

    void TraceAt(const ESS::CppLocation& where, bool once, const char* text) {
        Tracer::Trace(where, once, node, TagInfo(), text);
    }

    // Must be declared before node, which is attached to this root and has to be destroyed first.
    CapturedRoot c;
    Log node{c.R(), "T", CtorMode::Unique, ChildrenDetach::Forbid};
};

TEST_F(LogTrace, TheLocationTextLosesEveryRelativeStep) {
    // The steps are deleted as text, not resolved: "src/../x.cpp" becomes "src/x.cpp", not
    // "x.cpp". Both kinds of slash are recognised.
    const ESS::CppLocation where("..\\..\\src/../x.cpp", "void f(int)", 12);
    EXPECT_EQ(Tracer::LocationText(where), "@\"src/x.cpp:12 in void f(int)\"");
    EXPECT_EQ(Tracer::LocationPrefix(where), "@\"src/x.cpp:12 in void f(int)\" ");
}

TEST_F(LogTrace, ATraceIsTheLocationAndTheMessageWithBracesKept) {
    const ESS::CppLocation where("a.cpp", "void g()", 3);
    Tracer::Trace(where, false, node, TagInfo(), "plain {}");
    Tracer::Trace(where, false, node, TagInfo(), "value {}", 7);
    Tracer::Trace(where, false, node, TagInfo(), L"wide {} {}", L"x", std::string("y"));
    // Two placeholders but one argument: the trace is replaced by a LogError record, and nothing
    // appears under Info.
    Tracer::Trace(where, false, node, TagInfo(), "bad {} {}", 7);
    EXPECT_THAT(c.Lines("Info"), ElementsAre("R.T|@\"a.cpp:3 in void g()\" plain {}",
                                             "R.T|@\"a.cpp:3 in void g()\" value 7",
                                             "R.T|@\"a.cpp:3 in void g()\" wide x y"));
    EXPECT_THAT(c.Lines("LogError"), ElementsAre("R.T|Unable to format string 'bad {} {}' for 1 args"));
}

TEST_F(LogTrace, AOnceOnlyTraceIsWrittenOncePerLocation) {
    const ESS::CppLocation first("a.cpp", "f", 1);
    const ESS::CppLocation second("a.cpp", "f", 2);
    for (int i = 0; i < 100; ++i) TraceAt(first, true, "first");
    TraceAt(second, true, "second");
    TraceAt(second, false, "always");
    TraceAt(second, false, "always");
    // One line for each once-only location plus the two unconditional ones: 1 + 1 + 2 = 4.
    EXPECT_EQ(c.Lines("Info").size(), 4u);
    // The counter includes the calls that were held back, hence 100, but not the unconditional
    // traces, hence 1.
    EXPECT_EQ(c.Root().TraceOnceText(), "a.cpp:1 in f = 100\na.cpp:2 in f = 1");
}

TEST_F(LogTrace, AOnceOnlyTraceUnderADisabledTagWaitsForTheTag) {
    const ESS::CppLocation where("a.cpp", "f", 5);
    node.SetLevel(LevelToMask(6), false);
    TraceAt(where, true, "hidden");
    node.SetLevel(-1, false);
    c.Clear();
    TraceAt(where, true, "shown");
    TraceAt(where, true, "not again");
    EXPECT_THAT(c.Lines("Info"), ElementsAre("R.T|@\"a.cpp:5 in f\" shown"));
}

TEST_F(LogTrace, AOnceOnlyStreamUsesUpItsLocationEvenUnderADisabledTag) {
    const ESS::CppLocation where("b.cpp", "h", 9);
    node.SetLevel(LevelToMask(3), false);
    // Nothing is written, yet the location counts as used, so the same stream stays silent after
    // the tag is enabled again.
    Tracer::MakeStream(where, true, node) << "hidden";
    node.SetLevel(-1, false);
    c.Clear();
    Tracer::MakeStream(where, true, node) << "never";
    Tracer::MakeStream(where, false, node) << "value " << 3;
    EXPECT_THAT(c.All(), ElementsAre("R.T|LogTrace|@\"b.cpp:9 in h\" value 3"));
}

TEST_F(LogTrace, ALocationWithoutFileNeverTracesAndIsReportedOnce) {
    const ESS::CppLocation empty;
    TraceAt(empty, true, "x");
    TraceAt(empty, true, "y");
    EXPECT_TRUE(c.Lines("Info").empty());
    ASSERT_EQ(c.Lines("LogError").size(), 1u);
    // The report comes from the root "R", not from the node, and the pattern leaves the stack text
    // open.
    EXPECT_THAT(c.Lines("LogError")[0], MatchesRegex("R\\|Empty location for 'trace once', stack:\n(.|\n)*"));
    EXPECT_EQ(c.Root().TraceOnceText(), "");
}

}  // namespace
