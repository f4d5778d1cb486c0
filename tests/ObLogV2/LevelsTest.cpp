/*
 * Checks the log level scale from its text forms up to its effect on a live node tree. A mask
 * holds one bit per level, level n in bit n-1. The tests follow it from a mode such as "4]",
 * through an option list and a lookup by path, to the masks that nodes take when they are built or
 * when new options arrive. Parser tests turn a throw into text, while tree tests set options on a
 * captured root and read the records back. The last tests cover tags, whose level picks the mask
 * bit that lets their records through.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ESS/Exceptions.h"
#include "LogCapture.h"
#include "ObLogV2/ObLogLevelsV2.h"
#include "ObLogV2/ObLogPathV2.h"
#include "Support/AssertionCatcher.h"

namespace {

using namespace ObLogV2;
using LogTesting::CapturedRoot;
using testing::ElementsAre;
using testing::HasSubstr;

// The text of the exception the call throws, or "no exception".
template <class Fn>
std::string ThrownText(Fn fn) {
    // An exception of another type passes through and fails the calling test, so "no exception"
    // can't hide one.
    try {
        fn();
    } catch (const ESS::BaseException& e) {
        return Utils::WideToUtf8(e.Text());
    }
    return "no exception";
}

TEST(LogLevels, MasksPrintAsThresholdsOrAsLists) {
    // A mask whose set bits are the lowest n prints as the name of level n and "]": 0x7F has seven
    // bits, and level 7 is Info. Level 9 has no name, so 0x1FF prints its number. A mask with a
    // gap prints in hex with its levels from high to low: 0x5 has bits 0 and 2, hence levels 3 and
    // 1.
    const std::pair<std::uint32_t, std::string> cases[] = {
        {0, "Off"},
        {0x3, "Error]"},
        {0x7F, "Info]"},
        {0xFF, "LogTrace]"},
        {0x1FF, "9]"},
        {0xFFFF, "User]"},
        {0xFFFFFFFF, "32]"},
        {0x80000000, "0x80000000 (32)"},
        {0x5, "0x00000005 (LogError/Important)"},
        {0x2FF, "0x000002ff (10/LogTrace/Info/LogInfo/Warning/LogTraceOnce/LogError/Error/Important)"},
    };
    for (const auto& [mask, text] : cases) EXPECT_EQ(LevelMaskToText(mask), text) << std::hex << mask;
}

TEST(LogLevels, ThresholdMasksCoverTheWholeScaleWithoutOverflow) {
    EXPECT_EQ(LevelToMask(0), 0);
    EXPECT_EQ(LevelToMask(1), 0x1);
    EXPECT_EQ(LevelToMask(16), 0xFFFF);
    // At 31 and 32 the mask reaches the top bits, where a plain 32-bit shift by the level would be
    // undefined. The casts compare bit patterns, whatever the sign of the result.
    EXPECT_EQ(static_cast<std::uint32_t>(LevelToMask(31)), 0x7FFFFFFFu);
    EXPECT_EQ(static_cast<std::uint32_t>(LevelToMask(32)), 0xFFFFFFFFu);
    EXPECT_EQ(LevelName(9), "9");
    EXPECT_EQ(LevelName(-3), "-3");
}

TEST(LogLevels, LevelModesParseTheirThreeForms) {
    // "0x" gives the mask itself, "n]" the lowest n bits, and a bare number goes through a legacy
    // table, so "4]" is 0xF but "4" is 0xFFFF. Malformed hex, hex beyond 32 bits, a threshold
    // outside 0 to 32 and an empty text give no value; text that is not a number throws.
    const std::pair<std::string, std::optional<std::uint32_t>> cases[] = {
        {"0x2ff", 0x2FF},       {"0xFFFFFFFF", 0xFFFFFFFF}, {"0x", std::nullopt},
        {"0xg1", std::nullopt}, {"0x123456789", std::nullopt}, {"0X1", std::nullopt},  // the upper-case X is no hex form
        {"4]", 0xF},            {"0]", 0},                  {"32]", 0xFFFFFFFF},
        {"33]", std::nullopt},  {"-1]", std::nullopt},      {"4", 0xFFFF},
        {"0", 0},               {"1", 0x3},                 {"2", 0x1F},
        {"3", 0x7F},            {"", std::nullopt},
    };
    for (const auto& [mode, mask] : cases) {
        std::optional<std::uint32_t> got;
        // Before C++20 a lambda can't capture a structured binding by name, hence the reference m.
        const std::string thrown = ThrownText([&, &m = mode] { got = ParseLevelMode(m); });
        if (mode == "0X1") {
            EXPECT_THAT(thrown, HasSubstr("Can't cast")) << mode;  // read as a legacy number
            continue;
        }
        // A throw would also leave got empty, so the two ways to fail are told apart here before
        // the value is compared.
        EXPECT_EQ(thrown, "no exception") << mode;
        EXPECT_EQ(got, mask) << mode;
    }
    EXPECT_THAT(ThrownText([] { ParseLevelMode("x]"); }), HasSubstr("Can't cast"));
    EXPECT_THAT(ThrownText([] { ParseLevelMode("abc"); }), HasSubstr("Can't cast"));
    // 5 reads well as a number but lies past the legacy table, so it fails with its own message.
    EXPECT_EQ(ThrownText([] { ParseLevelMode("5"); }), "Can't map legacy level 5");
}

// Numbers are read whole, with an optional sign, in the range of a short; every other
// text is a cast failure (never undefined behaviour on long digit runs).
TEST(LogLevels, LevelModeNumbersAreReadStrictly) {
    // The range of a short and the range of levels are separate checks: "32767]" is read and then
    // gives no value as a threshold, while "32768]" below already fails as a cast.
    const std::pair<std::string, std::optional<std::uint32_t>> accepted[] = {
        {"+5]", 0x1F}, {"0004]", 0xF}, {"-0]", 0}, {"-32768]", std::nullopt}, {"32767]", std::nullopt},
        {"+4", 0xFFFF}, {"00", 0},
    };
    for (const auto& c : accepted) {
        std::optional<std::uint32_t> got;
        EXPECT_EQ(ThrownText([&] { got = ParseLevelMode(c.first); }), "no exception") << c.first;
        EXPECT_EQ(got, c.second) << c.first;
    }
    // Blanks next to the number are refused here, although an option list may have them around its
    // modes.
    const std::string refused[] = {
        "!000000001]", "!00000000000000000001]", "32768]", "-32769]", "99999999999999999999]", "+-1]",
        "-+1]",        "++1]",                   "+]",     "-]",      "]",                     " 1]",
        "1 ]",         "1.0]",                   "!1",     "70000",   "1\t",
    };
    for (const std::string& mode : refused) {
        EXPECT_THAT(ThrownText([&] { ParseLevelMode(mode); }), HasSubstr("Can't cast")) << mode;
    }
    // As a threshold -1 gives no value, but as a legacy level it throws.
    EXPECT_EQ(ThrownText([] { ParseLevelMode("-1"); }), "Can't map legacy level -1");
}

// A path from its dotted text.
std::shared_ptr<Path> MakePath(const std::string& dotted) {
    std::shared_ptr<Path> path;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = dotted.find('.', start);
        // Each step wraps the path so far as the parent of the next name: "R.A.B" makes R, then A
        // under R, then B under A. At the last name dot is npos, and substr cuts the oversized
        // count down to the rest of the text.
        path = std::make_shared<Path>(path, dotted.substr(start, dot - start));
        if (dot == std::string::npos) return path;
        start = dot + 1;
    }
}

TEST(LogLevels, OptionsAreHandledInNodeOrderWithADescriptionLinePerNode) {
    // The description is sorted by node text, not in the order written: R.Test.Inner comes second
    // here and last there, since "Ta" sorts before "Te". Line breaks, tabs and empty entries
    // between semicolons are skipped.
    const LevelParseResult result =
        ParseLogLevelOptions("R=4; R.Test.Inner = 3;\n R.TagTest = 0x2ff ;\tR.TagTest.New = 4];;");
    EXPECT_EQ(result.m_description,
              "R = User]\n"
              "R.TagTest = 0x000002ff (10/LogTrace/Info/LogInfo/Warning/LogTraceOnce/LogError/Error/Important)\n"
              "R.TagTest.New = LogTraceOnce]\n"
              "R.Test.Inner = Info]");
    EXPECT_EQ(result.m_lookup(*MakePath("R.Test.Inner")), 0x7Fu);
    EXPECT_EQ(result.m_lookup(*MakePath("R.TagTest.New")), 0xFu);
    // The lookup does not inherit: R has a mask, yet R.Test gets no value. Falling back to the
    // parent is left to the nodes.
    EXPECT_EQ(result.m_lookup(*MakePath("R.Test")), std::nullopt);
}

TEST(LogLevels, PatternsMatchWholePathsAndExactNodesWinOverThem) {
    // Sorted node texts: "R.(x)+*", "R.*", "R.A*", "R.A.B"; the first matching pattern wins.
    const LevelParseResult result = ParseLogLevelOptions("R.A* = 2]; R.* = 8]; R.A.B = 1]; R.(x)+* = 3]");
    // The name holds regex signs on purpose. Read as an expression, "R.(x)+*" would also take R.x,
    // which must instead fall to "R.*" and get 0xFF.
    const auto xPath = std::make_shared<Path>(std::make_shared<Path>(MakePath("R"), "(x)+"), "C");
    EXPECT_EQ(result.m_lookup(*MakePath("R")), std::nullopt);
    // Both patterns fit R.A, with 0xFF from "R.*" and 0x3 from "R.A*". Order decides, not the
    // longer or narrower pattern.
    EXPECT_EQ(result.m_lookup(*MakePath("R.A")), 0xFFu);    // "R.*" sorts before "R.A*"
    EXPECT_EQ(result.m_lookup(*MakePath("R.A.C")), 0xFFu);  // "*" also matches dots
    EXPECT_EQ(result.m_lookup(*MakePath("R.A.B")), 0x1u);   // exact
    EXPECT_EQ(result.m_lookup(*xPath), 0x7u);               // "(", "+" ... match only themselves
    EXPECT_EQ(result.m_lookup(*MakePath("R.x")), 0xFFu);

    const LevelParseResult star = ParseLogLevelOptions("R* = 2]");
    // A star may match nothing, so "R*" takes R itself, while "R.*" above needs the dot and leaves
    // R out.
    EXPECT_EQ(star.m_lookup(*MakePath("R")), 0x3u);
    EXPECT_EQ(star.m_lookup(*MakePath("RA")), 0x3u);
    EXPECT_EQ(star.m_lookup(*MakePath("Q.R")), std::nullopt);  // a whole-path match, not a search
}

TEST(LogLevels, MalformedOptionsAreRefusedWithTheirReason) {
    const std::pair<std::string, std::string> cases[] = {
        {"R=", "Unable to parse mode '' for node 'R'"},
        {"R = 33]", "Unable to parse mode '33]' for node 'R'"},
        {"R = 0x", "Unable to parse mode '0x' for node 'R'"},
        {"R = 5", "Can't map legacy level 5"},
        {"R", "Can't find '=' in R"},
        {"R=1; R = 2", "Duplicate key 'R'"},
    };
    // Whole messages are compared. A mode without a value is reported with its node, while the
    // legacy error passes through unchanged and names no node.
    for (const auto& [options, text] : cases) {
        EXPECT_EQ(ThrownText([&o = options] { static_cast<void>(ParseLogLevelOptions(o)); }), text) << options;
    }
    EXPECT_THAT(ThrownText([] { static_cast<void>(ParseLogLevelOptions("R = abc")); }), HasSubstr("Can't cast"));
}

TEST(LogLevels, NewNodesTakeTheirConfiguredMaskOrTheirParents) {
    CapturedRoot c;
    // Level 4 ("User") keeps the traces, where a node tells its creation.
    ASSERT_EQ(c.Root().SetLogLevels("R.Test.Inner = 4; R.Test.Quiet = 3"), std::string());
    c.Clear();
    Log test(c.R(), "Test", CtorMode::Unique, ChildrenDetach::Forbid);
    Log inner(test, "Inner", CtorMode::Unique, ChildrenDetach::Forbid);
    Log quiet(test, "Quiet", CtorMode::Unique, ChildrenDetach::Forbid);
    // -1 is the mask with all 32 bits set, which Test takes from the root because no option names
    // it.
    EXPECT_EQ(test.LevelMask(), -1);
    EXPECT_EQ(inner.LevelMask(), 0xFFFF);
    EXPECT_EQ(quiet.LevelMask(), 0x7F);
    // Three nodes are built but two creation records are kept. LogTrace is level 8, and the mask
    // 0x7F of Quiet ends at level 7, so its own record is dropped.
    const auto ctors = c.Lines("LogTrace");
    ASSERT_EQ(ctors.size(), 2u);
    EXPECT_THAT(ctors[0], testing::MatchesRegex("R\\.Test\\|ctor\\(0x[0-9a-f]+\\), lev '32\\]' inherited"));
    EXPECT_THAT(ctors[1], testing::MatchesRegex("R\\.Test\\.Inner\\|ctor\\(0x[0-9a-f]+\\), lev 'User\\]' from config"));
}

TEST(LogLevels, NewOptionsReLevelTheTreeAndOverrideHandSetMasks) {
    CapturedRoot c;
    Log test(c.R(), "Test", CtorMode::Unique, ChildrenDetach::Forbid);
    Log inner(test, "Inner", CtorMode::Unique, ChildrenDetach::Forbid);
    Log deep(inner, "Deep", CtorMode::Unique, ChildrenDetach::Forbid);

    const auto first = c.Root().SetLogLevels("R.Test.Inner = 3");
    // An empty optional would mean refusal; an empty string means success with no earlier options.
    // The two must stay distinct.
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first, "");
    EXPECT_EQ(test.LevelMask(), -1);
    EXPECT_EQ(inner.LevelMask(), 0x7F);
    EXPECT_EQ(deep.LevelMask(), 0x7F);  // inherits its parent's configured mask

    c.Clear();
    // The recursive call overwrites the configured mask of Inner as well as the inherited ones.
    test.SetLevel(0x3, true);
    EXPECT_EQ(test.LevelMask(), 0x3);
    EXPECT_EQ(inner.LevelMask(), 0x3);
    EXPECT_EQ(deep.LevelMask(), 0x3);
    // This LogInfo record is kept although its level 6 is outside the new mask 0x3, and one record
    // stands for the whole subtree.
    EXPECT_THAT(c.Lines("LogInfo"), ElementsAre("R.Test|Set level 'Error]' recursive"));

    // The same options again: configured and inherited masks come back.
    EXPECT_EQ(c.Root().SetLogLevels("R.Test.Inner = 3"), std::string("R.Test.Inner = 3"));
    // Test is not named in the options, so its hand-set 0x3 gives way to the root's mask again.
    EXPECT_EQ(test.LevelMask(), -1);
    EXPECT_EQ(inner.LevelMask(), 0x7F);

    // Restoring the returned text restores the earlier levels; an empty text configures nothing.
    c.Clear();
    EXPECT_EQ(c.Root().SetLogLevels(""), std::string("R.Test.Inner = 3"));
    EXPECT_EQ(inner.LevelMask(), -1);
    EXPECT_THAT(c.Lines("LogInfo"), ElementsAre("R|New log levels set:\n"));
}

TEST(LogLevels, RefusedOptionsAreLoggedAndKeepTheLevels) {
    CapturedRoot c;
    Log node(c.R(), "Node", CtorMode::Unique, ChildrenDetach::Forbid);
    ASSERT_TRUE(c.Root().SetLogLevels("R.Node = 2"));
    c.Clear();
    // The parser's exception does not reach the caller: it becomes an empty optional and an error
    // record.
    EXPECT_EQ(c.Root().SetLogLevels("R = abc"), std::nullopt);
    EXPECT_EQ(node.LevelMask(), 0x1F);
    const auto errors = c.Lines("LogError");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_THAT(errors[0], testing::StartsWith("R|Failed to set log level options 'R = abc'; exception:\n"));
    EXPECT_THAT(errors[0], HasSubstr("Can't cast"));
    // The options that were refused are not the ones a later call returns.
    EXPECT_EQ(c.Root().SetLogLevels(""), std::string("R.Node = 2"));
}

TEST(LogLevels, StarPatternsMatchLongNamesWithoutFailing) {
    const std::string longName = "R." + std::string(300, 'a') + "." + std::string(300, 'b');
    // The patterns with many stars can be split over a name in very many ways. The long name has
    // no "c", so that case must fail without trying them all. "**.**.**.X" needs three dots, which
    // R.A.B lacks.
    const struct {
        std::string pattern;
        std::string path;
        bool matches;
    } cases[] = {
        {"*****X", "R.AX", true},
        {"*****X", "R.A.B.C.D.E.F.G.H.Y", false},
        {"**.**.**.X", "R.A.B.X", true},
        {"**.**.**.X", "R.A.B", false},
        {"**.**.**.X", "R.A.B.C.D.E.F.G.H.Y", false},
        {"R.*a*a*a*a*a*a*a*a*a*a*c", longName, false},
        {"R.*a*a*a*a*a*a*a*a*a*a*b", longName, true},
        {"*", "R", true},
        {"R*", "R", true},
        {"R.*", "R", false},
        {"*.B", "R.A.B", true},
        {"R.*.B", "R.B", false},
        {"R*B*", "R.AB.C", true},
        {"R.A*", "R.A", true},
        {"R.*x", "R.xx", true},
    };
    for (const auto& c : cases) {
        LevelParseResult result;
        // Parsing and lookup are checked apart, so a failure shows which of the two threw.
        ASSERT_EQ(ThrownText([&] { result = ParseLogLevelOptions(c.pattern + " = 7]"); }), "no exception") << c.pattern;
        std::optional<std::uint32_t> got;
        EXPECT_EQ(ThrownText([&] { got = result.m_lookup(*MakePath(c.path)); }), "no exception") << c.pattern;
        EXPECT_EQ(got, c.matches ? std::optional<std::uint32_t>(0x7F) : std::nullopt) << c.pattern << " " << c.path;
    }
}

// Star runs used to make the expression engine give up on ordinary names, while the options
// were already installed: the refusal left them in force and later nodes could not be built.
TEST(LogLevels, StarRunOptionsApplyToExistingAndLaterNodes) {
    CapturedRoot c;
    Log node(c.R(), "SomeComponentNode", CtorMode::Unique, ChildrenDetach::Forbid);
    Log deep(node, "WorkerThreadChild", CtorMode::Unique, ChildrenDetach::Forbid);
    Log matching(c.R(), "AX", CtorMode::Unique, ChildrenDetach::Forbid);
    for (const std::string options : {"*****X = 7]", "**.**.**.X = 7]; *****X = 7]"}) {
        c.Clear();
        // Gives node the mask 0x3 first, so the -1 expected below proves that the star options
        // replaced the earlier ones and not that nothing happened.
        ASSERT_TRUE(c.Root().SetLogLevels("R.SomeComponentNode = 2]").has_value());
        ASSERT_TRUE(c.Root().SetLogLevels(options).has_value()) << options;
        EXPECT_TRUE(c.Lines("LogError").empty()) << options;
        EXPECT_EQ(node.LevelMask(), -1) << options;
        EXPECT_EQ(deep.LevelMask(), -1) << options;
        EXPECT_EQ(matching.LevelMask(), 0x7F) << options;
        std::unique_ptr<Log> later;
        // Building a node looks up its path in the options in force, so a matcher that fails would
        // throw out of this constructor.
        EXPECT_NO_THROW(later = std::make_unique<Log>(deep, "AnotherLongerNodeName", CtorMode::Unique,
                                                      ChildrenDetach::Forbid));
        ASSERT_NE(later, nullptr);
        EXPECT_EQ(later->LevelMask(), -1);
        // The star run crosses dots: "*****X" takes this node three names below the root because
        // its whole path ends in X.
        Log laterX(deep, "LaterX", CtorMode::Unique, ChildrenDetach::Forbid);
        EXPECT_EQ(laterX.LevelMask(), 0x7F) << options;
        EXPECT_EQ(c.Root().SetLogLevels(""), options);
    }
}

TEST(LogTags, LevelsOutsideOneToThirtyOneAreRefused) {
    // The catcher returns the text of the failed assertion, or no value if none failed. Tag levels
    // end at 31, one short of the 32 that a threshold may reach.
    Testing::AssertionCatcher catcher;
    Tag tag("T", 1);
    EXPECT_EQ(catcher.Catch([&] { tag.SetLevel(0); }), L"(level > 0) && (level < c_logLevelCount)");
    EXPECT_EQ(catcher.Catch([&] { tag.SetLevel(32); }), L"(level > 0) && (level < c_logLevelCount)");
    EXPECT_EQ(catcher.Catch([&] { tag.SetLevel(31); }), std::nullopt);
    EXPECT_EQ(tag.Level(), 31);
    EXPECT_EQ(catcher.Catch([&] { Tag bad("", 3); }), L"pChName[0] != 0");
    EXPECT_EQ(catcher.Catch([&] { Tag bad(std::string(), 3); }), L"!pName->empty()");
    // The constructor has already filled the name, and it may be filled once.
    EXPECT_EQ(catcher.Catch([&] { tag.FillName(nullptr, "again"); }), L"!m_nameFilled.load()");
}

// The four names probe how a tag name is cut from a class name. "Tag" goes when it ends the name
// or stands before a capital, as in CustomTag and TagPacket; before a small letter or a digit it
// stays, as in Tagline and Tag2.
struct TagPacket : UserTag {};
struct CustomTag : UserTag {};
struct Tagline : UserTag {};
struct Tag2 : UserTag {};

TEST(LogTags, UserTagsAreNamedAfterTheirClassOnFirstUse) {
    CapturedRoot c;
    const TagPacket packet;
    const CustomTag custom;
    const Tagline line;
    const Tag2 two;
    EXPECT_EQ(packet.Level(), 16);
    for (const Tag* tag : std::initializer_list<const Tag*>{&packet, &custom, &line, &two}) {
        c.R().Add(*tag, "x");
    }
    std::vector<std::string> names;
    for (const auto& r : c.Records()) names.push_back(r.m_tag);
    EXPECT_THAT(names, ElementsAre("Packet", "Custom", "Tagline", "Tag2"));
    // The qualifiers go first. A class called just Tag keeps its name, as cutting would leave
    // nothing.
    EXPECT_EQ(Tag::NameFromClassName("ObLogV2::Tag"), "Tag");
    EXPECT_EQ(Tag::NameFromClassName("MbProtocol::TagPacket"), "Packet");
}

TEST(LogTags, TheStandardTagsCarryTheStandardLevels) {
    const std::pair<const Tag*, std::string> tags[] = {
        {&TagImportant(), "Important"}, {&TagError(), "Error"},     {&TagLogError(), "LogError"},
        {&TagLogTraceOnce(), "LogTraceOnce"}, {&TagWarning(), "Warning"}, {&TagLogInfo(), "LogInfo"},
        {&TagInfo(), "Info"},           {&TagLogTrace(), "LogTrace"},
    };
    Platform::MutexRecursive unused;
    // The level counts up with the array, so the order above is itself the expectation: Important
    // is 1 and LogTrace, the eighth, is 8.
    short level = 1;
    for (const auto& [tag, name] : tags) {
        EXPECT_EQ(tag->Name(unused), name);
        EXPECT_EQ(tag->Level(), level);
        EXPECT_EQ(LevelName(level), name);
        EXPECT_FALSE(tag->NoTrim());
        ++level;
    }
}

}  // namespace
