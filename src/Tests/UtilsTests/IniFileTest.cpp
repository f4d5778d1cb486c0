// The "IniFile" suite: single item lines, a section built by hand, and whole files under
// different syntax options.

#include <memory>
#include <string>
#include <vector>

#include "TestFw2/Check.h"
#include "Tests/UtilsTests/UtilsTestsGroup.h"
#include "Utils/IniFile.h"
#include "Utils/StringUtils.h"

namespace {

// Used by the item and section checks; the whole-file checks choose a different quote through
// their syntax.
const char c_quote = '"';

// ---------------------------------------------------------------------------------------
// Items

class IniFileItemTest {
public:
    static void Run();

private:
    // The constructor is given just the text, so each item case shares line number 0 and the
    // double quote.
    struct Input {
        std::string m_line;
        int m_lineNo;
        char m_quote;

        Input(const std::string& line) : m_line(line), m_lineNo(0), m_quote(c_quote) {}
    };

    // The expected side of a case. A null m_valBool or m_valInt means that no conversion to that
    // type is tested, and each constructor sets at most one of them.
    class ToCheck {
    public:
        ToCheck(const std::string& name, const std::string& val) : m_name(name), m_val(val) {}
        ToCheck(const std::string& name, const std::string& val, bool valBool)
            : m_name(name), m_val(val), m_valBool(std::make_shared<bool>(valBool)) {}
        // The type of the third argument picks the check: true or false selects the bool
        // constructor, a number such as 10 or 0 this one.
        ToCheck(const std::string& name, const std::string& val, int valInt)
            : m_name(name), m_val(val), m_valInt(std::make_shared<int>(valInt)) {}

        bool IsBoolVal() const { return m_valBool != nullptr; }
        bool IsIntVal() const { return m_valInt != nullptr; }

        void Check(const Utils::IniFileItem& item) const {
            TUT_ASSERT(m_name == item.Name());
            TUT_ASSERT(m_val == item.Value());
            // AsString() has to give the same text as Value(), so quotes removed from one must be
            // removed from the other.
            TUT_ASSERT(m_val == item.AsString());
        }

        // Passes in two ways: the conversion succeeds with the expected value and withException is
        // false, or it throws ConvertException and withException is true. In the second case the
        // stored value is not compared, because AsBool() throws before the comparison.
        void CheckBool(const Utils::IniFileItem& item, bool withException) const {
            TUT_ASSERT(IsBoolVal());
            try {
                TUT_ASSERT(*m_valBool.get() == item.AsBool());
            } catch (const Utils::IniFileItem::ConvertException&) {
                TUT_ASSERT(withException);
                return;
            }
            TUT_ASSERT(!withException);
        }

        // Works as CheckBool does, with the same meaning of withException, for the int conversion.
        void CheckInt(const Utils::IniFileItem& item, bool withException) const {
            TUT_ASSERT(IsIntVal());
            try {
                TUT_ASSERT(*m_valInt.get() == item.AsInt());
            } catch (const Utils::IniFileItem::ConvertException&) {
                TUT_ASSERT(withException);
                return;
            }
            TUT_ASSERT(!withException);
        }

    private:
        std::string m_name;
        std::string m_val;
        std::shared_ptr<bool> m_valBool;
        std::shared_ptr<int> m_valInt;
    };

    // Name and text are checked in every case; withException reaches only the typed checks, so it
    // matters just for cases that carry a bool or an int.
    static void RunCase(const Input& input, const ToCheck& check, bool withException) {
        const Utils::IniFileItem item(input.m_line, input.m_lineNo, input.m_quote);
        check.Check(item);
        if (check.IsBoolVal()) check.CheckBool(item, withException);
        if (check.IsIntVal()) check.CheckInt(item, withException);
    }
};

void IniFileItemTest::Run() {
    RunCase(Input("name = val"), ToCheck("name", "val"), false);
    RunCase(Input("name1 = \"val1\""), ToCheck("name1", "val1"), false);
    // Quotes are removed only when they enclose the whole value: "val1" above loses them, while
    // here the trailing 1 keeps both marks in the text.
    RunCase(Input("name1 = \"val\"1"), ToCheck("name1", "\"val\"1"), false);
    RunCase(Input("1 = 1"), ToCheck("1", "1"), false);
    RunCase(Input("1name = 1val"), ToCheck("1name", "1val"), false);
    RunCase(Input("name1=val1"), ToCheck("name1", "val1"), false);
    // The first equals sign splits the line, and later ones belong to the value. In the same way
    // "n1 == v1" below gives the value "= v1".
    RunCase(Input("name1 = val1 = val2"), ToCheck("name1", "val1 = val2"), false);
    RunCase(Input("name1 = "), ToCheck("name1", ""), false);
    // Blanks around name and value are dropped, but those inside them stay.
    RunCase(Input("long name 1 = val 1"), ToCheck("long name 1", "val 1"), false);
    RunCase(Input("n1 == v1"), ToCheck("n1", "= v1"), false);
    RunCase(Input("!@#$%^&*()_+ = /*-:\"|{}[]"), ToCheck("!@#$%^&*()_+", "/*-:\"|{}[]"), false);
    // Without an equals sign the whole line becomes the name and the value is empty.
    RunCase(Input("name1"), ToCheck("name1", ""), true);
    RunCase(Input("= val1"), ToCheck("", "val1"), true);
    RunCase(Input("="), ToCheck("", ""), true);
    RunCase(Input("  =  "), ToCheck("", ""), true);
    // Accepted spellings of true here are "true" in any mix of cases, "T" and "1"; the false cases
    // below mirror them with "false", "F" and "0".
    RunCase(Input("name1 = true"), ToCheck("name1", "true", true), false);
    RunCase(Input("name1 = \"true\""), ToCheck("name1", "true", true), false);
    RunCase(Input("name1 = TRUE"), ToCheck("name1", "TRUE", true), false);
    RunCase(Input("name1 = tRue"), ToCheck("name1", "tRue", true), false);
    RunCase(Input("name1 = T"), ToCheck("name1", "T", true), false);
    RunCase(Input("name1 = 1"), ToCheck("name1", "1", true), false);
    RunCase(Input("name1 = false"), ToCheck("name1", "false", false), false);
    RunCase(Input("name1 = FALSE"), ToCheck("name1", "FALSE", false), false);
    RunCase(Input("name1 = F"), ToCheck("name1", "F", false), false);
    RunCase(Input("name1 = 0"), ToCheck("name1", "0", false), false);
    // The false here only switches the bool check on; it is not compared, since the conversion
    // must throw.
    RunCase(Input("name1 = invalid_bool"), ToCheck("name1", "invalid_bool", false), true);
    RunCase(Input("name1 = 10"), ToCheck("name1", "10", 10), false);
    RunCase(Input("name1 = \"10\""), ToCheck("name1", "10", 10), false);
    RunCase(Input("name1 = -10"), ToCheck("name1", "-10", -10), false);
    // As with invalid_bool, the 0 just selects the int check and is not compared.
    RunCase(Input("name1 = invalid_int"), ToCheck("name1", "invalid_int", 0), true);
}

// ---------------------------------------------------------------------------------------
// Shared helpers

// Case-insensitive: the expected text anywhere in the exception's text.
bool IsExpectedError(const std::wstring& text, std::string expected) {
    const std::wstring upper = Utils::StringUpCase(text);
    std::string narrow;
    narrow.reserve(upper.size());
    // Keeps the low byte of each character. ASCII text passes unchanged, which is enough because
    // the expected phrases are ASCII; any other character turns into some unrelated byte.
    for (const wchar_t c : upper) narrow += static_cast<char>(c & 0xFF);
    expected = Utils::StringUpCase(expected);
    // A substring search, so the message may hold more, such as a position; an empty expected text
    // would match every message.
    return narrow.find(expected) != std::string::npos;
}

// ---------------------------------------------------------------------------------------
// A section on its own

class IniFileSectionTest {
public:
    static void Run();
};

void IniFileSectionTest::Run() {
    {
        Utils::IniFileSection s("section");
        TUT_ASSERT(s.Name() == "section");
        TUT_ASSERT(s.ItemsCount() == 0);
        // The two lookups differ on a missing name: FindItem returns null, while GetItemValue
        // below throws ItemNotFound.
        TUT_ASSERT(s.FindItem("dummi") == 0);
        bool wasException = false;
        try {
            s.GetItemValue("dummi");
        } catch (const Utils::IniFileSection::ItemNotFound&) {
            wasException = true;
        }
        TUT_ASSERT(wasException);
    }
    {
        Utils::IniFileSection s("");
        TUT_ASSERT(s.Name() == "");
    }
    {
        Utils::IniFileSection s("section");
        // The raw pointers are kept to compare identities later. Once added, the items are left to
        // the section and are not deleted here.
        Utils::IniFileItem* p0 = new Utils::IniFileItem("name0 = val0", 0, c_quote);
        Utils::IniFileItem* p1 = new Utils::IniFileItem("name1 = val1", 1, c_quote);
        s.AddItem(p0, true);
        s.AddItem(p1, true);
        TUT_ASSERT(s.ItemsCount() == 2);
        // Comparing addresses shows that the section holds the very objects it was given, in the
        // order they were added, and that lookup by name reaches the same ones.
        TUT_ASSERT(&s[0] == p0);
        TUT_ASSERT(&s[1] == p1);
        TUT_ASSERT(&s.Item("name0") == p0);
        TUT_ASSERT(s.FindItem("name0") == p0);
        TUT_ASSERT(s.GetItemValue("name0") == "val0");

        // A refused item stays with the caller.
        auto duplicate = std::make_unique<Utils::IniFileItem>("name1 = val1", 0, c_quote);
        bool wasException = false;
        try {
            // The true flag asks for the duplicate check, and the name decides. Passing get()
            // leaves ownership with the unique_ptr, which frees the item after the refusal.
            s.AddItem(duplicate.get(), true);
        } catch (const Utils::IniFileParseError& e) {
            wasException = true;
            TUT_ASSERT(IsExpectedError(e.UserMsg(), "duplicate item"));
        }
        TUT_ASSERT(wasException);
    }
    {
        Utils::IniFileSection s("section");
        // With false, a second item called name0 is accepted; the block passes if neither call
        // throws.
        s.AddItem(new Utils::IniFileItem("name0 = val0", 0, c_quote), false);
        s.AddItem(new Utils::IniFileItem("name0 = val1", 1, c_quote), false);
    }
}

// ---------------------------------------------------------------------------------------
// Whole files

class IniFileTest {
public:
    static void Run();

private:
    using Lines = std::vector<std::string>;
    using Syntax = Utils::IniFile::Syntax;
    using DataSource = Utils::IniFile::ContDataSrc<Lines, Utils::IniFile::ConvertFunctor>;

    // The caller owns the result. The source is destroyed on return, so the file cannot rely on it
    // afterwards. If the constructor throws, nothing is returned and the exception reaches the
    // caller.
    static Utils::IniFile* CreateIniFile(const Lines& lines, const Syntax& syntax) {
        DataSource source(lines);
        return new Utils::IniFile(source, syntax);
    }

    // For example, "name12 = value12" with the marker // becomes "name12 = value12 // comment".
    static std::string WithComment(const std::string& text, const std::string& marker, const std::string& comment) {
        return text + " " + marker + " " + comment;
    }

    static std::string QuotedItem(const std::string& name, char quote, const std::string& value) {
        // The sum starts with a std::string, so quote is appended as a character and not added as
        // a number: name13 gives name13 = 'value13' with a single quote.
        return name + " = " + quote + value + quote;
    }

    // Comment marker and quote are taken from the syntax, so the syntax must be complete before
    // the lines are built, and the same one must be used for parsing.
    static void FillMixedLines(Lines& lines, const Syntax& syntax) {
        const std::string& m = syntax.m_lineComment;
        const char q = syntax.m_quote;
        lines.clear();
        lines.push_back(m + " IniFile");
        lines.push_back("[section_1]");
        lines.push_back("name11 = value11");
        lines.push_back(WithComment("name12 = value12", m, "comment"));
        lines.push_back(QuotedItem("name13", q, "value13"));
        lines.push_back("name14 = 4");
        lines.push_back("name15 = true");
        lines.push_back(WithComment("[section_2]", m, "description"));
        lines.push_back("name21 = value21");
        lines.push_back("name21 = value21");
        // Opens section_1 a second time, with one more item after it, to show whether equal
        // sections are merged or kept apart.
        lines.push_back(WithComment("[section_1]", m, "continue section_1"));
        lines.push_back(QuotedItem("name16", q, "value 16"));
        lines.push_back("   [section_3]   ");
        lines.push_back("name11 = value11");
        lines.push_back("name31 = 31");
    }

    // withSection adds one header before the item, which is the single difference between the
    // accepted and the refused input.
    static void FillNoSectionLines(Lines& lines, const Syntax& syntax, bool withSection) {
        lines.clear();
        lines.push_back(syntax.m_lineComment + " IniFile");
        if (withSection) lines.push_back("[section_dummi]");
        lines.push_back("name11 = value11");
    }

    static void FillDuplicateSectionLines(Lines& lines, const Syntax&) {
        lines.clear();
        lines.push_back("[section_1]");
        lines.push_back("name1 = value1");
        lines.push_back("[section_2]");
        lines.push_back("name2 = value2");
        // The repeated header ends the input with no item after it, so the header alone has to
        // cause the refusal.
        lines.push_back("[section_1]");
    }

    // name1 stands once in each section, in both variants; withDuplicate repeats name2 inside
    // section_2.
    static void FillDuplicateItemLines(Lines& lines, const Syntax&, bool withDuplicate) {
        lines.clear();
        lines.push_back("[section_1]");
        lines.push_back("name1 = value1");
        lines.push_back("[section_2]");
        lines.push_back("name1 = value1");
        lines.push_back("name2 = value2");
        if (withDuplicate) lines.push_back("name2 = value2");
    }

    // Sets all three switches at once, so that no stage inherits a flag from the one before. The
    // arguments are plain bools, so their order matters at the call.
    static void SetFlags(Syntax& syntax, bool sections, bool duplicateSections, bool duplicateItems) {
        syntax.m_sectionsAllowed = sections;
        syntax.m_duplicateSectionsAllowed = duplicateSections;
        syntax.m_duplicateItemsAllowed = duplicateItems;
    }
};

// The stages share syntax, lines and p. Each one sets the flags and refills the lines, which the
// Fill functions clear first; the comment marker and the quote stay the same throughout.
void IniFileTest::Run() {
    Syntax syntax;
    syntax.m_lineComment = "//";
    syntax.m_quote = '\'';
    Lines lines;
    std::unique_ptr<Utils::IniFile> p;

    // Stage 1: sections, duplicate sections and duplicate items allowed.
    SetFlags(syntax, true, true, true);
    FillMixedLines(lines, syntax);
    {
        // The source ends with this block, so the checks after it run on a file whose source is
        // already gone.
        DataSource source(lines);
        p.reset(new Utils::IniFile(source, syntax));
    }
    // Four, because the repeated header makes a section of its own: section_1, section_2,
    // section_1 again and section_3.
    TUT_ASSERT(p->SectionsCount() == 4);
    TUT_ASSERT((*p)[0].Name() == "section_1");
    // name11 to name15. Merging would give 6, as name16 stands under the second section_1 header.
    TUT_ASSERT((*p)[0].ItemsCount() == 5);
    TUT_ASSERT((*p)[1].Name() == "section_2");
    TUT_ASSERT(p->SectionByName("section_3") != 0);
    TUT_ASSERT(p->SectionByName("section_3")->Name() == "section_3");
    TUT_ASSERT(p->SectionByName("unknown_section") == 0);

    // Stage 2: no sections: the items land in "default".
    SetFlags(syntax, false, true, true);
    FillNoSectionLines(lines, syntax, false);
    p.reset(CreateIniFile(lines, syntax));
    TUT_ASSERT(p->SectionsCount() == 1);
    TUT_ASSERT((*p)[0].Name() == "default");
    // The comment line at the top adds no item.
    TUT_ASSERT((*p)[0].ItemsCount() == 1);

    // Stage 3: a section header where none is allowed.
    SetFlags(syntax, false, true, true);
    FillNoSectionLines(lines, syntax, true);
    {
        bool wasException = false;
        try {
            // The constructor throws before reset is entered, so p still holds the file from stage
            // 2.
            p.reset(CreateIniFile(lines, syntax));
        } catch (const Utils::IniFileParseError& e) {
            wasException = true;
            TUT_ASSERT(IsExpectedError(e.UserMsg(), "sections not allowed"));
        }
        TUT_ASSERT(wasException);
    }

    // Stage 4: a repeated section where duplicates are refused.
    SetFlags(syntax, true, false, true);
    FillDuplicateSectionLines(lines, syntax);
    {
        bool wasException = false;
        try {
            p.reset(CreateIniFile(lines, syntax));
        } catch (const Utils::IniFileParseError& e) {
            wasException = true;
            TUT_ASSERT(IsExpectedError(e.UserMsg(), "duplicate section"));
        }
        TUT_ASSERT(wasException);
    }

    // Stage 5: the same item name in two sections is no duplicate.
    SetFlags(syntax, true, true, false);
    FillDuplicateItemLines(lines, syntax, false);
    p.reset(CreateIniFile(lines, syntax));
    // name1 and name2; the name1 in section_1 neither counts here nor clashes.
    TUT_ASSERT(p->SectionByName("section_2")->ItemsCount() == 2);

    // Stage 6: a repeated item where duplicates are refused.
    SetFlags(syntax, true, true, false);
    FillDuplicateItemLines(lines, syntax, true);
    {
        bool wasException = false;
        try {
            // Differs from stage 5 only in the second name2 line, so that line is what causes the
            // refusal.
            p.reset(CreateIniFile(lines, syntax));
        } catch (const Utils::IniFileParseError& e) {
            wasException = true;
            TUT_ASSERT(IsExpectedError(e.UserMsg(), "duplicate item"));
        }
        TUT_ASSERT(wasException);
    }
}

}  // namespace

namespace UtilsTests {

// Goes from the smallest piece to the largest: item lines, then a section, then files that combine
// both.
void IniFileSuite() {
    IniFileItemTest::Run();
    IniFileSectionTest::Run();
    IniFileTest::Run();
}

}  // namespace UtilsTests
