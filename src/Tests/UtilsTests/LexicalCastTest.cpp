/*
 * Checks conversions between text, numbers, booleans, enumerations and optionals in narrow and
 * wide characters. One Cast helper compares a result with an expected value; the other demands a
 * BadLexicalCast and hands back its message. Casts with a fallback or an optional result are
 * asserted directly, because they signal failure without throwing.
 */
#include <optional>
#include <string>

#include "ESS/Exceptions.h"
#include "TestFw2/Check.h"
#include "Tests/UtilsTests/UtilsTestsGroup.h"
#include "Utils/LexicalCastV2.h"

namespace UtilsTests::LexCastTestX {

// TDst comes first so that callers name it alone and TSrc is deduced; the number of arguments
// picks between the two overloads.
template <class TDst, class TSrc>
void Cast(const TSrc& src, const TDst& dst) {
    TUT_ASSERT(LexicalCast<TDst>(src) == dst);
}

// Expects the cast to fail; returns the failure text.
template <class TDst, class TSrc>
std::wstring Cast(const TSrc& src) {
    try {
        (void)LexicalCast<TDst>(src);
    } catch (const BadLexicalCast& e) {
        return e.UserMsg();
    }
    // Reached only when the cast succeeded, which is the failure here.
    throw ESS::NoReturnException();
}

}  // namespace UtilsTests::LexCastTestX

void UtilsTests::LexCastTest() {
    using namespace std::string_literals;
    using std::optional;
    using LexCastTestX::Cast;

    enum E { OK = 0, Fail = 1 };

    Cast<int>("12", 12);
    Cast<bool>("0", false);
    Cast<float>(L"1.5", 1.5f);
    Cast<std::string>(15, "15"s);
    Cast<std::wstring>(-1, L"-1"s);
    Cast<bool>("TRUE", true);
    Cast<bool>(L"f"s, false);
    Cast<bool>(L"false"s, false);

    std::wstring failure;
    failure = Cast<int>("doom");
    failure = Cast<float>(L"doom"s);
    failure = Cast<bool>(L"doom"s);

    TUT_ASSERT(LexicalCast<std::string>(E::Fail) == "Fail");
    TUT_ASSERT(LexicalCast<std::wstring>(E::OK) == L"OK");
    TUT_ASSERT(LexicalCast<E>("OK") == E::OK);
    TUT_ASSERT(LexicalCast<E>(L"Fail"s) == E::Fail);
    // Text becomes an enumerator by name only: "1" is refused although Fail has the value 1. The
    // number is available through the EnumValueAs functions below.
    failure = Cast<E>("1");
    failure = Cast<E>(L"2"s);
    TUT_ASSERT(EnumValueAsWStr(E::OK) == L"0");
    TUT_ASSERT(EnumValueAsStr(E::Fail) == "1");

    TUT_ASSERT(LexicalCastOpt<int>(L"15"s));  // guards the dereference below
    TUT_ASSERT(*(LexicalCastOpt<int>(L"15"s)) == 15);
    TUT_ASSERT(!LexicalCastOpt<float>("xyz15"s));

    {
        // The second argument is returned when the text does not parse.
        const int val = LexicalCast<int>("doom", 15);
        TUT_ASSERT(val == 15);
    }
    {
        const int val = LexicalCast<int>("doom", 1);
        TUT_ASSERT(val == 1);
    }
    {
        int val = 0;
        try {
            val = LexicalCast<int>("doom");
        } catch (const BadLexicalCast&) {
            val = 0;
        }
        TUT_ASSERT(val == 0);
    }

    TUT_ASSERT(LexicalCast<optional<int>>("7"));  // guards the dereference below
    TUT_ASSERT(*(LexicalCast<optional<int>>("7")) == 7);
    TUT_ASSERT(!LexicalCast<optional<int>>("doom"));
    TUT_ASSERT(LexicalCast<int>( optional<std::string>{"7"} ) == 7);
    // An empty optional counts as a failed cast and gives the fallback, while the filled one above
    // has its content converted.
    TUT_ASSERT(LexicalCast<int>( optional<std::string>{}, 15 ) == 15);
}
