// Values taken by converters: a type's own ToString and the extra converter chain.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "PfrToStr/PfrToStr.h"

namespace {

using TypeNames = PfrToStr::Options::TypeNames;

struct Said {
    std::wstring m_text;
    std::wstring ToString() const { return m_text; }
};

// The narrow twin of Said: the same wrapping rule applies, but the text first has to be turned
// into wide characters.
struct SaidNarrow {
    std::string m_text;
    std::string ToString() const { return m_text; }
};

// Fields of its own, but its ToString decides its text.
struct Point {
    int m_x;
    int m_y;
    // Leaves m_y out, so a 4 in the output of Point{3, 4} would mean that the fields had been
    // walked.
    std::wstring ToString() const { return L"x=" + std::to_wstring(m_x); }
};

// Puts a converted structure one level down with a plain neighbour, which shows both the type name
// rule at level 1 and the separator after converted text.
struct Holder {
    Point m_point;
    int m_n;
};

// Satisfies both ConvInfo and ConvToString, so the text that comes out tells which converter was
// asked first.
struct Described {
    std::wstring Info() const { return L"info"; }
    std::wstring ToString() const { return L"to-string"; }
};

struct OnlyToString {
    std::wstring ToString() const { return L"own"; }
};

struct Throwing {
    std::wstring ToString() const { throw std::runtime_error("no text"); }
};

// A value that its converter declines at run time.
struct Maybe {
    bool m_has;
};

struct MaybeFirst {
    Maybe m_maybe;
    int m_n;
};

struct MaybeLast {
    int m_n;
    Maybe m_maybe;
};

// The requires clause removes Convert for types without Info(), so the chain passes over such a
// type at compile time. A converter can also decline at run time by returning false, as ConvMaybe
// does.
struct ConvInfo {
    template <class T>
    requires requires(const T& v) { v.Info(); }
    static bool Convert(const T& value, std::wstring& out) {
        out = value.Info();
        return true;
    }
};

struct ConvToString {
    template <class T>
    requires requires(const T& v) { v.ToString(); }
    static bool Convert(const T& value, std::wstring& out) {
        out = L"conv:" + value.ToString();
        return true;
    }
};

struct ConvMaybe {
    static bool Convert(const Maybe& value, std::wstring& out) {
        out = L"partial";  // left behind on purpose: a declined text must not leak
        if (!value.m_has) return false;
        out = L"has";
        return true;
    }
};

// Declines every ToString type: the built-in conversion takes them then.
struct ConvNever {
    template <class T>
    requires requires(const T& v) { v.ToString(); }
    static bool Convert(const T&, std::wstring& out) {
        out = L"never";
        return false;
    }
};

// Sets only the type name mode; every other option keeps its default.
PfrToStr::Options Names(TypeNames names) {
    PfrToStr::Options opt;
    opt.m_typeNames = names;
    return opt;
}

TEST(PfrToStrConverted, OwnToStringIsBracedUnlessItIsBracedAlready) {
    struct Case {
        std::wstring m_text;
        std::wstring m_expected;
    };
    // Text is left alone only when it starts with '{' and also ends with '}'. One brace is not
    // enough, so "{a" becomes "{ {a }", and "}{" has both braces at the wrong ends and is wrapped
    // too.
    const Case cases[] = {
        {L"hello!", L"{ hello! }"},
        {L"", L"{  }"},
        {L"{}", L"{}"},
        {L"{ a }", L"{ a }"},
        {L"{a", L"{ {a }"},
        {L"a}", L"{ a} }"},
        {L"}{", L"{ }{ }"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << std::string(c.m_text.begin(), c.m_text.end()) << '"');
        EXPECT_EQ(PfrToStr::ToString(Said{c.m_text}, Names(TypeNames::None)), c.m_expected);
    }
}

TEST(PfrToStrConverted, NarrowToStringIsWidenedWithoutSignExtension) {
    EXPECT_EQ(PfrToStr::ToString(SaidNarrow{"plain"}, Names(TypeNames::None)), L"{ plain }");
    // The two bytes are one UTF-8 sequence: 0xC3 gives the bits 00011 and 0xBC gives 111100,
    // together 0xFC.
    EXPECT_EQ(PfrToStr::ToString(SaidNarrow{"\xc3\xbc"}, Names(TypeNames::None)), L"{ \u00fc }");
    // A byte outside any UTF-8 sequence keeps its unsigned value: U+0080, never U+FF80.
    EXPECT_EQ(PfrToStr::ToString(SaidNarrow{"\x80"}, Names(TypeNames::None)), L"{ \u0080 }");
}

TEST(PfrToStrConverted, StructureWithToStringPrintsItsTextUnderTheTypeNameRule) {
    const Holder holder{Point{3, 4}, 5};
    EXPECT_EQ(PfrToStr::ToString(Point{3, 4}, Names(TypeNames::TopLevel)), L"Point { x=3 }");
    // The holder is at level 0 and gets its name; the point inside is at level 1, so TopLevel
    // leaves it unnamed and AllLevels names it.
    EXPECT_EQ(PfrToStr::ToString(holder, Names(TypeNames::TopLevel)), L"Holder { { x=3 }, 5 }");
    EXPECT_EQ(PfrToStr::ToString(holder, Names(TypeNames::AllLevels)), L"Holder { Point { x=3 }, 5 }");
    EXPECT_EQ(PfrToStr::ToString(holder, Names(TypeNames::None)), L"{ { x=3 }, 5 }");
}

TEST(PfrToStrConverted, ChainTriesItsConvertersInOrder) {
    using Chain = PfrToStr::Config<PfrToStr::ExtraConvChain<ConvInfo, ConvToString>>;
    using InfoOnly = PfrToStr::Config<PfrToStr::ExtraConvChain<ConvInfo>>;
    const PfrToStr::Options opt = Names(TypeNames::None);
    EXPECT_EQ(PfrToStr::ToString<Chain>(Described{}, opt), L"info");
    // An extra converter comes before the type's own ToString, and its text is not braced.
    EXPECT_EQ(PfrToStr::ToString<Chain>(OnlyToString{}, opt), L"conv:own");
    // Not taken by the chain: the type's own ToString.
    EXPECT_EQ(PfrToStr::ToString<InfoOnly>(OnlyToString{}, opt), L"{ own }");
    // The type name is still put in front of a converter's text, although braces are not put
    // around it.
    EXPECT_EQ(PfrToStr::ToString<InfoOnly>(Described{}, Names(TypeNames::TopLevel)), L"Described info");
}

TEST(PfrToStrConverted, ADeclinedValueLeavesNoTrace) {
    using Cfg = PfrToStr::Config<PfrToStr::ExtraConvChain<ConvMaybe>>;
    const PfrToStr::Options opt = Names(TypeNames::None);
    EXPECT_EQ(PfrToStr::ToString<Cfg>(MaybeFirst{{true}, 1}, opt), L"{ has, 1 }");
    // The declined field takes its own separator with it: the result is neither "{ , 1 }" nor "{
    // partial, 1 }".
    EXPECT_EQ(PfrToStr::ToString<Cfg>(MaybeFirst{{false}, 1}, opt), L"{ 1 }");
    // The neighbour's separator stays.
    EXPECT_EQ(PfrToStr::ToString<Cfg>(MaybeLast{1, {false}}, opt), L"{ 1,  }");
    // Nothing at all remains, not even the type name that TopLevel would put in front of a value
    // at the top.
    EXPECT_EQ(PfrToStr::ToString<Cfg>(Maybe{false}, Names(TypeNames::TopLevel)), L"");
}

TEST(PfrToStrConverted, ADecliningChainFallsBackToTheOwnToString) {
    using Cfg = PfrToStr::Config<PfrToStr::ExtraConvChain<ConvNever>>;
    // ConvNever accepts the type at compile time and refuses it at run time, so this covers the
    // run-time fallback, while InfoOnly above covers the compile-time one. The "never" it wrote
    // must not show.
    EXPECT_EQ(PfrToStr::ToString<Cfg>(OnlyToString{}, Names(TypeNames::None)), L"{ own }");
}

TEST(PfrToStrConverted, ErrorsOfAToStringPassOut) {
    // One value-initialised element is enough: the exception is thrown while the sequence is being
    // printed and has to pass through it unchanged.
    const std::vector<Throwing> values(1);
    EXPECT_THROW(static_cast<void>(PfrToStr::ToString(values, Names(TypeNames::None))), std::runtime_error);
}

}  // namespace
