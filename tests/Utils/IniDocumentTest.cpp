/*
 * Checks how lines of ini text turn into sections and items: comment removal, quotes, headers,
 * duplicates, line numbers, conversions and the exact error texts. ParseToDump wraps the lines in
 * a Source, builds an IniFile from it and returns either Dump's text or the error's, so a table
 * case compares one string. Tests that need the objects, such as the state left by a failed parse,
 * build Source and IniFile themselves. Reading uses a Source up, so no Source is parsed twice.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Support/AssertionCatcher.h"
#include "Utils/IniFile.h"
#include "Utils/StdIniFile.h"
#include "Utils/StringList.h"
#include "Utils/StringUtils.h"

namespace {

using Utils::IniFile;
using Utils::IniFileItem;
using Utils::IniFileParseError;
using Utils::IniFileSection;
using Lines = std::vector<std::string>;
using Source = IniFile::ContDataSrc<Lines, IniFile::ConvertFunctor>;

// A document as text: "[section]" then "name=value" per item, one per line.
std::string Dump(const IniFile& file) {
    // Sections and items are walked by index, not looked up by name, so repeated names show up
    // too. Values appear as stored, after unquoting: the line x = "a//b" prints as x=a//b.
    std::string out;
    for (std::size_t s = 0; s < file.SectionsCount(); ++s) {
        out += "[" + file[s].Name() + "]\n";
        for (std::size_t i = 0; i < file[s].ItemsCount(); ++i) out += file[s][i].Name() + "=" + file[s][i].Value() + "\n";
    }
    return out;
}

// A default Syntax refuses a [section] line with an error, so tests of headers must switch
// sections on.
IniFile::Syntax WithSections() {
    IniFile::Syntax syntax;
    syntax.m_sectionsAllowed = true;
    return syntax;
}

// Only IniFileParseError is turned into text; another exception would leave the function and fail
// the test. The error's wide text is converted to UTF-8 because the expected strings are narrow.
std::string ParseToDump(const Lines& lines, const IniFile::Syntax& syntax = IniFile::Syntax()) {
    Source source(lines);
    try {
        return Dump(IniFile(source, syntax));
    } catch (const IniFileParseError& e) {
        return "error: " + Utils::WideToUtf8(e.Text());
    }
}

TEST(IniFile, CommentsAndQuotesThroughTheParser) {
    struct Case {
        Lines lines;
        std::string expected;
    };
    const Case cases[] = {
        {{}, "[default]\n"},
        {{"// only a comment", "   ", "/* block */"}, "[default]\n"},
        {{"x = \"a//b\""}, "[default]\nx=a//b\n"},
        {{"x = a/*b", "y = 2", "still */ z = 3"}, "[default]\nx=a\nz=3\n"},
        {{"a /* b */ c"}, "[default]\na  c=\n"},
        {{"/* open", "x = 1", "close */ y = 2"}, "[default]\ny=2\n"},
        {{"/* a // b */", "x = 1"}, "[default]\n"},
        // Block comments nest.
        {{"/* /* */ x = 1 */ y = 2"}, "[default]\ny=2\n"},
        // The closing marker may reuse the last character of the opening one.
        {{"a /*/ = 1"}, "[default]\na=1\n"},
        // An odd number of quotes hides the markers for the rest of the line.
        {{"x = \"abc // no comment"}, "[default]\nx=\"abc // no comment\n"},
        {{"x = 'a' // 'b"}, "[default]\nx='a'\n"},
        {{"x = 1\r", "\ty = 2 \t"}, "[default]\nx=1\ny=2\n"},
        // A block comment still open at the end is no error.
        {{"x = 1 /* never closed"}, "[default]\nx=1\n"},
        {{"*/"}, "error: Can't close global comment at 0; data: */"},
        {{"x = 1", "// c", "  y = 2 */  "}, "error: Can't close global comment at 2; data:   y = 2 */  "},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseToDump(c.lines), c.expected) << ::testing::PrintToString(c.lines);
}

TEST(IniFile, AUrlInAValueKeepsTheSlashesAfterItsScheme) {
    const std::pair<Lines, std::string> cases[] = {
        {{"url = ws://127.0.0.1:10120"}, "[default]\nurl=ws://127.0.0.1:10120\n"},
        {{"url = wss://h:1 // the TLS one"}, "[default]\nurl=wss://h:1\n"},
        {{"url=svn+ssh://h/p"}, "[default]\nurl=svn+ssh://h/p\n"},
        {{"url = ws://a:1/*x*/ // c"}, "[default]\nurl=ws://a:1\n"},
        // Only right after a scheme's colon, and only in a value.
        {{"x = 10120 :// c"}, "[default]\nx=10120 :\n"},
        {{"x = 1:// c"}, "[default]\nx=1:\n"},
        {{"ws://h = 1"}, "[default]\nws:=\n"},
        // Inside a block comment a line comment ends the line as ever.
        {{"/* x = ws://h */ y = 2"}, "[default]\n"},
    };
    for (const auto& [lines, expected] : cases) EXPECT_EQ(ParseToDump(lines), expected) << lines.front();
}

TEST(IniFile, SectionHeadersAndTheirErrors) {
    struct Case {
        Lines lines;
        std::string expected;
    };
    // The default section appears only when an item precedes the first header: with "[a]" on the
    // first line there is none, with "x = 0" before it there is. A section name may be empty, but
    // otherwise it must not start with a digit or a blank, nor contain a dot. Syntax errors carry
    // the line index, while duplicate and name errors carry only the name.
    const Case cases[] = {
        {{"[a]", "x = 1"}, "[a]\nx=1\n"},
        {{"x = 0", "[a]", "x = 1"}, "[default]\nx=0\n[a]\nx=1\n"},
        {{"[]", "x = 1"}, "[]\nx=1\n"},
        {{"[Sect-1 b_2]"}, "[Sect-1 b_2]\n"},
        {{"[ a]"}, "error: Bad identificator  a"},
        {{"[1a]"}, "error: Bad identificator 1a"},
        {{"[a.b]"}, "error: Bad identificator a.b"},
        {{"x = 1", "[abc"}, "error: Bad section syntax at 1; data: [abc"},
        {{"[a] x"}, "error: Bad section syntax at 0; data: [a] x"},
        {{"[a]", "[a]"}, "error: Duplicate section, name a"},
        {{"[a]", "x = 1", "x = 2"}, "error: Duplicate item x"},
        // Item names are free text.
        {{"[a]", "1.x-y! = v"}, "[a]\n1.x-y!=v\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseToDump(c.lines, WithSections()), c.expected) << ::testing::PrintToString(c.lines);

    // The comment line counts as index 0, so the header is reported at 1.
    EXPECT_EQ(ParseToDump({"// c", "[section_dummi]", "name11 = value11"}),
              "error: Sections not allowed at 1; data: [section_dummi]");
    EXPECT_EQ(ParseToDump({"x = 1", "x = 2"}), "error: Duplicate item x");
}

TEST(IniFile, OtherMarkersAndSwitchedOffComments) {
    IniFile::Syntax syntax;
    syntax.m_lineComment = "#";
    syntax.m_blockCommentBegin = "";
    syntax.m_blockCommentEnd = "";
    syntax.m_quote = '\'';
    EXPECT_EQ(ParseToDump({"a = /* kept */ # dropped", "b = 'x # y'", "c = \"p # q\""}, syntax),
              "[default]\na=/* kept */\nb=x # y\nc=\"p\n");
}

TEST(IniFile, AFailedParseKeepsWhatCameBefore) {
    IniFile file;
    // The second [a] at index 4 is refused, as duplicates are not allowed by default. Sections and
    // items are added while the lines are read, so those before the error remain in the file and z
    // is not reached.
    const Lines lines = {"[a]", "x = 1", "[b]", "y = 2", "[a]", "z = 3"};
    Source source(lines);
    EXPECT_THROW(file.Parse(source, WithSections()), IniFileParseError);
    EXPECT_EQ(Dump(file), "[a]\nx=1\n[b]\ny=2\n");
}

TEST(IniFile, AnEmptyParseRefusesASecondDefaultSection) {
    IniFile file;
    // A parse without any lines still adds a default section, and here that name is already taken.
    file.AddSection("default", true);
    const Lines none;
    Source source(none);
    try {
        file.Parse(source, IniFile::Syntax());
        ADD_FAILURE() << "no exception";
    } catch (const IniFileParseError& e) {
        EXPECT_EQ(e.Text(), L"Duplicate section, name default");
    }
}

TEST(IniFile, ItemsRecordTheirLineNumbers) {
    // Indices are zero-based and count blank and comment lines: "a = 1" is the third line and gets
    // 2, "b = 2" the sixth and gets 5.
    const Lines lines = {"// head", "", "a = 1", "/*", "*/", "b = 2"};
    Source source(lines);
    const IniFile file(source, IniFile::Syntax());
    EXPECT_EQ(file[0].Item("a").LineNumber(), 2);
    EXPECT_EQ(file[0].Item("b").LineNumber(), 5);
}

TEST(IniFile, LookupsFindTheFirstOfARepeatedName) {
    IniFile::Syntax syntax = WithSections();
    syntax.m_duplicateSectionsAllowed = true;
    syntax.m_duplicateItemsAllowed = true;
    // The four sections are a, b, a and one with an empty name, at indices 0 to 3. Comparing
    // addresses tells the two named a apart: lookup by name gives the first, and the second is
    // reached by index only. Names are case-sensitive, and an item is searched in its own section
    // alone, so y is found in file[2] but not in file[0].
    const Lines lines = {"[a]", "x = 1", "x = 2", "[b]", "[a]", "x = 3", "y = 4", "[]"};
    Source source(lines);
    const IniFile file(source, syntax);
    ASSERT_EQ(file.SectionsCount(), 4u);
    EXPECT_EQ(file.SectionByName("a"), &file[0]);
    EXPECT_EQ(file.SectionByName("b"), &file[1]);
    EXPECT_EQ(file.SectionByName(""), &file[3]);
    EXPECT_EQ(file.SectionByName("A"), nullptr);
    EXPECT_EQ(file[0].GetItemValue("x"), "1");
    EXPECT_EQ(file[2].GetItemValue("x"), "3");
    EXPECT_EQ(file[2].GetItemValue("y"), "4");
    EXPECT_EQ(file[0].FindItem("y"), nullptr);
    EXPECT_EQ(Dump(file), "[a]\nx=1\nx=2\n[b]\n[a]\nx=3\ny=4\n[]\n");
}

TEST(IniFileItem, ConversionsAndTheirFailures) {
    const IniFileItem item("name1 = invalid_bool", 7, '"');
    try {
        item.AsBool();
        ADD_FAILURE() << "no exception";
    } catch (const IniFileItem::ConvertException& e) {
        EXPECT_EQ(e.Text(), L"Can't convert item's name1 value invalid_bool to bool in line 7");
    }
    try {
        // 2147483648 is one more than the largest 32-bit int; it must be reported, not wrapped to
        // a negative number.
        IniFileItem("n = 2147483648", 3, '"').AsInt();
        ADD_FAILURE() << "no exception";
    } catch (const IniFileItem::ConvertException& e) {
        EXPECT_EQ(e.Text(), L"Can't convert item's n value 2147483648 to int in line 3");
    }

    // The two values are expected on failure too: a failed AsBool gives false and a failed AsInt
    // gives -1. An intValue of -1 therefore means something only together with intError.
    struct Case {
        std::string line;
        bool boolError;
        bool boolValue;
        bool intError;
        int intValue;
    };
    // As bool only t, f, 1 and 0 pass here. As int a leading minus is accepted, but a plus sign or
    // a hexadecimal prefix is not. The smallest int is written as -2147483647 - 1 because the
    // literal 2147483648 does not fit an int.
    const Case cases[] = {
        {"v = t", false, true, true, -1},       {"v = f", false, false, true, -1},
        {"v = 1", false, true, false, 1},       {"v = 0", false, false, false, 0},
        {"v = \" true\"", true, false, true, -1},  // quoted blanks are kept
        {"v = yes", true, false, true, -1},     {"v = -", true, false, true, -1},
        {"v =", true, false, true, -1},         {"v = -2147483648", true, false, false, -2147483647 - 1},
        {"v = +5", true, false, true, -1},      {"v = 0x10", true, false, true, -1},
    };
    for (const Case& c : cases) {
        const IniFileItem it(c.line, 0, '"');
        // The flag starts as the opposite of the expected result, so a conversion that leaves it
        // untouched fails the check, on success as well as on error.
        bool error = !c.boolError;
        EXPECT_EQ(it.AsBool(&error), c.boolValue) << c.line;
        EXPECT_EQ(error, c.boolError) << c.line;
        error = !c.intError;
        EXPECT_EQ(it.AsInt(&error), c.intValue) << c.line;
        EXPECT_EQ(error, c.intError) << c.line;
    }
}

TEST(IniFileItem, QuotesAreRemovedOnlyInPairs) {
    // One outer pair is removed and inner quotes stay: "a" "b" becomes a" "b. A single quote
    // character is no pair and is kept, and blanks inside the pair survive.
    const std::pair<std::string, std::string> cases[] = {
        {"x = \"\"", ""}, {"x = \"", "\""}, {"x = \"a\" \"b\"", "a\" \"b"}, {"x = 'a'", "'a'"}, {"x = \" a \"", " a "},
    };
    for (const auto& [line, value] : cases) EXPECT_EQ(IniFileItem(line, 0, '"').Value(), value) << line;
}

TEST(IniFileSection, LookupsAndRefusals) {
    IniFileSection section("s");
    try {
        section.Item("missing");
        ADD_FAILURE() << "no exception";
    } catch (const IniFileSection::ItemNotFound& e) {
        EXPECT_EQ(e.Text(), L"Item not found, name missing");
    }
    // With false as second argument a repeated name is accepted: both items count, and the lookup
    // by name gives the first.
    section.AddItem(new IniFileItem("a = 1", 0, '"'), false);
    section.AddItem(new IniFileItem("a = 2", 1, '"'), false);
    EXPECT_EQ(section.GetItemValue("a"), "1");
    EXPECT_EQ(section.ItemsCount(), 2u);

    try {
        IniFileSection bad("9lives");
        ADD_FAILURE() << "no exception";
    } catch (const IniFileParseError& e) {
        EXPECT_EQ(e.Text(), L"Bad identificator 9lives");
    }

    // The catcher returns the text of the failed assertion. Index 2 equals the size and is thus
    // the first invalid one. The refused calls must leave the two items as they were.
    Testing::AssertionCatcher catcher;
    EXPECT_EQ(catcher.Catch([&] { section.AddItem(nullptr, true); }), L"pItem != 0");
    EXPECT_EQ(catcher.Catch([&] { (void)section[2]; }), L"index < m_list.size()");
    EXPECT_EQ(section.ItemsCount(), 2u);
}

TEST(IniFile, ADataSourceRefusesToReadPastItsEnd) {
    const Lines lines = {"one"};
    // Callers must ask Eof before reading: a read at the end is an assertion failure, not an empty
    // line. A source over no lines is at its end from the start.
    Source source(lines);
    EXPECT_FALSE(source.Eof());
    EXPECT_EQ(source.ReadNextLine(), "one");
    EXPECT_TRUE(source.Eof());
    Testing::AssertionCatcher catcher;
    EXPECT_EQ(catcher.Catch([&] { source.ReadNextLine(); }), L"!Eof()");

    const Lines none;
    EXPECT_TRUE(Source(none).Eof());
}

TEST(StdIniFile, AConfigurationFileIsOneFlatDefaultSection) {
    Utils::StringList lines;
    // A value runs from the first equals sign on, so "dropAfterSec=5; dropWholePack=1" stays
    // whole, and a semicolon starts no comment. The carriage returns are dropped, and the empty
    // last line adds no item.
    lines.assign({"// velorin-vdi settings\r", "WsPort = 10120\r", "TxFilter = \"^(ping|pong)$\" // quoted\r",
                         "/* DisableStackTraces = true */", "MbcAdapterLoss = dropAfterSec=5; dropWholePack=1", ""});
    const Utils::StdIniFile file(lines);
    ASSERT_EQ(file.SectionsCount(), 1u);
    const IniFileSection& section = file[0];
    EXPECT_EQ(section.Name(), "default");
    EXPECT_EQ(section.Item("WsPort").AsInt(), 10120);
    EXPECT_EQ(section.GetItemValue("TxFilter"), "^(ping|pong)$");
    EXPECT_EQ(section.FindItem("DisableStackTraces"), nullptr);
    EXPECT_EQ(section.GetItemValue("MbcAdapterLoss"), "dropAfterSec=5; dropWholePack=1");

    // Gives the parse error's text, or a marker string that matches no expected text when nothing
    // is thrown.
    const auto errorOf = [](const Lines& bad) {
        Utils::StringList list;
        list.assign(bad.begin(), bad.end());
        try {
            Utils::StdIniFile file(list);
        } catch (const IniFileParseError& e) {
            return e.Text();
        }
        return std::wstring(L"<no exception>");
    };
    EXPECT_EQ(errorOf({"a = 1", "[Log]"}), L"Sections not allowed at 1; data: [Log]");
    EXPECT_EQ(errorOf({"a = 1", "a = 2"}), L"Duplicate item a");
}

}  // namespace
