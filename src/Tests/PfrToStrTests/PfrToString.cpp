// The printer's texts of records, sequences, enumerators, doubles and variants.

#include <string>
#include <vector>

#include <boost/variant.hpp>

#include "PfrToStr/PfrToStr.h"
#include "TestFw2/Check.h"
#include "Tests/PfrToStrTests/PfrToStrChecks.h"
#include "Utils/FmtCout.h"

using namespace std::string_literals;

namespace {

// Printed by enumerator name, not by number, so renaming one changes the text VisualExample
// expects.
enum class TagMode { Relative = 0, Absolute = 1 };

// Fields are printed in declaration order without their names: reordering the members here, in
// Point or in Person alters the expected text and the positional initializers.
struct Tag {
    std::wstring m_name;
    TagMode m_mode;
    double m_value;
};

struct Point {
    int m_x;
    int m_y;
    int m_z;
    Tag m_tag;
    int m_flags;
};

struct Person {
    std::string m_firstName;
    int m_born;
    std::vector<Point> m_points;
    int m_flags;
};

PfrToStr::Options MakeOptions(PfrToStr::Options::Layout layout, const std::wstring& floatFormat,
                              PfrToStr::Options::TypeNames typeNames) {
    PfrToStr::Options opt;
    opt.m_layout = layout;
    opt.m_floatFormat = floatFormat;
    opt.m_typeNames = typeNames;
    return opt;
}

void WriteWithEmptyLine(const std::wstring& text) {
    Utils::FmtCout::Instance().Write(text);
    Utils::FmtCout::Instance().Write(L"");
}

namespace SimpleVariantTypes {

// A record nested in X, which lets SimpleVariant tell TopLevel type names from AllLevels.
struct StrVal {
    std::string m_text;
};

struct X {
    int m_a;
    int m_b;
    StrVal m_val;
};

using Value = boost::variant<int, X>;

}  // namespace SimpleVariantTypes

// AdvTest sits inside the anonymous namespace, so the last two components of its names
// are "AdvTest::<type>".
namespace AdvTest {

struct StWithMethod {
    std::wstring ToString() const { return L"hello!"; }
};

// The defaults differ from zero and false, so the expected "15, true" shows that the members' real
// values are read.
struct StRaw {
    int m_value = 15;
    bool m_flag = true;
};

using T = boost::variant<int, bool, std::wstring, boost::variant<StWithMethod, StRaw>>;

// Takes over every type with a ToString member and prints its text as it is.
struct ConvPlainToString {
    // The constraint keeps types without ToString, such as StRaw, out of this converter.
    template <class V>
    requires requires(const V& v) { v.ToString(); }
    static bool Convert(const V& value, std::wstring& out) {
        out = value.ToString();
        return true;
    }
};

}  // namespace AdvTest

}  // namespace

namespace PfrToStrTests {

void VisualExample() {
    using Layout = PfrToStr::Options::Layout;
    using TypeNames = PfrToStr::Options::TypeNames;
    const Person person{
        "Mike",
        1978,
        {{1, 2, 3, {L"x1", TagMode::Absolute, 0.01}, 0}, {0, 1, 1, {L"m0", TagMode::Relative, -3.19}, 0}},
        0};

    const std::wstring s = PfrToStr::ToString(person, MakeOptions(Layout::OneLine, L"", TypeNames::None));
    // With an empty float format, doubles appear with up to 17 significant digits: 0.01 stays
    // short, while -3.19 shows its nearest binary value. Narrow and wide strings are quoted alike,
    // as 'Mike' and 'x1' show.
    const wchar_t* pResult =
        L"{ 'Mike', 1978, [ { 1, 2, 3, { 'x1', Absolute, 0.01 }, 0 }, { 0, 1, 1, { 'm0', Relative, "
        L"-3.1899999999999999 }, 0 } ], 0 }";
    TUT_ASSERT(s == pResult);
    WriteWithEmptyLine(s);

    // One decimal place turns 0.01 into 0.0 and -3.19 into -3.2.
    WriteWithEmptyLine(PfrToStr::ToString(person, MakeOptions(Layout::MultiLine, L":.1f", TypeNames::None)));
}

void SimpleVariant() {
    using namespace SimpleVariantTypes;
    using Layout = PfrToStr::Options::Layout;
    using TypeNames = PfrToStr::Options::TypeNames;
    {
        // A variant prints as the value it holds, with no mark of the variant itself.
        const std::wstring s = PfrToStr::ToString(Value{10}, MakeOptions(Layout::OneLine, L"", TypeNames::None));
        const wchar_t* pResult = L"10";
        TUT_ASSERT(s == pResult);
    }
    const Value x = X{4, 2, StrVal{"doom"}};
    {
        // The outermost name is that of the held X, not of the variant; the nested StrVal keeps
        // bare braces.
        const std::wstring s = PfrToStr::ToString(x, MakeOptions(Layout::OneLine, L"", TypeNames::TopLevel));
        const wchar_t* pResult = L"X { 4, 2, { 'doom' } }";
        TUT_ASSERT(s == pResult);
    }
    {
        // The same value as above, but now the inner record is named too.
        const std::wstring s = PfrToStr::ToString(x, MakeOptions(Layout::OneLine, L"", TypeNames::AllLevels));
        const wchar_t* pResult = L"X { 4, 2, StrVal { 'doom' } }";
        TUT_ASSERT(s == pResult);
    }
}

// The conditions are the checks' failure texts, spaces included.
// clang-format off
void AdvTestForDefault() {
    using namespace AdvTest;
    const auto c = [](const auto& value) { return PfrToStr::ToString(value, PfrToStr::Options{}); };
    TUT_ASSERT(c(T{ 42 }) == L"42");
    TUT_ASSERT(c(T{ false }) == L"false");
    // The s suffix matters: a bare wide literal decays to a pointer, whose built-in conversion to
    // bool ranks ahead of the one to std::wstring.
    TUT_ASSERT(c(T{ L"Zed"s }) == L"'Zed'");
    // By default the ToString text goes unquoted inside braces after the type's name, and that
    // name has no namespace.
    TUT_ASSERT(c(StWithMethod{}) == L"StWithMethod { hello! }");
    TUT_ASSERT(c(StRaw{}) == L"StRaw { 15, true }");
}

// Uses the same StWithMethod as the default test, but with an extra converter and a name depth of
// 2, so the two expected texts can be compared directly.
void AdvTestNonDefault() {
    using namespace AdvTest;
    using Cfg = PfrToStr::Config<PfrToStr::ExtraConvChain<ConvPlainToString>, 2>;
    const PfrToStr::Options opt =
        MakeOptions(PfrToStr::Options::Layout::OneLine, L"", PfrToStr::Options::TypeNames::AllLevels);
    const auto c = [&opt](const auto& value) { return PfrToStr::ToString<Cfg>(value, opt); };
    // The converter's text replaces the braces and their content, while the type name is still put
    // in front; depth 2 adds "AdvTest::" to it.
    TUT_ASSERT(c(StWithMethod{}) == L"AdvTest::StWithMethod hello!");
}
// clang-format on

}  // namespace PfrToStrTests
