/*
 * Checks the enumerations that OBMETA_SMART_ENUM declares. Each class has a static table of names
 * and integers in declaration order, and a value can be addressed by its index in that table, by
 * its integer or by its name. The conversions take a flag that picks how a miss is reported: with
 * false they return false, with true they throw ConvertionException. In both cases the tests
 * expect the old value to survive.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <utility>

#include "ObMeta/ObMetaEnum.h"
#include "Support/AssertionCatcher.h"

namespace SmartEnumTests {

// No integers are given, so they count from 0 as in a plain enumeration: Connected is 1 and
// FatalError is 2.
OBMETA_SMART_ENUM(TranspState, Disconnected, Connected, FatalError);

// Declares the enumeration inside a class, where the macro has to work as well as at namespace
// scope.
struct Host {
    OBMETA_SMART_ENUM(Mode, Off, Internal, Procdump);
};

// Integers far outside any probing range, out of order, and written as expressions.
OBMETA_SMART_ENUM(Spread, High = 200, Low = -300, Big = (1 << 20), Next, Char = ',', Sum = High + 1);
OBMETA_SMART_ENUM(Answer, OK, Fail);

}  // namespace SmartEnumTests

namespace {

using SmartEnumTests::TranspState;

// Returns a marker text when f throws nothing, so a missing exception shows up as a mismatch in
// the caller's comparison. Exceptions of other types pass through to the test.
template <class F>
std::wstring ConversionFailure(F f) {
    try {
        f();
    } catch (const ObMeta::SmartEnum::ConvertionException& e) {
        return e.Text();
    }
    return L"(no failure)";
}

TEST(SmartEnum, TheTableComesFromTheNestedEnumeration) {
    const ObMeta::SmartEnum::RawEnumInfo& info = TranspState::StaticInfo();
    ASSERT_EQ(info.count, 3u);
    EXPECT_STREQ(info.names[2], "FatalError");
    EXPECT_EQ(info.values[1], 1);
    EXPECT_EQ(TranspState().ToString(), "Disconnected");
    EXPECT_EQ(TranspState(TranspState::FatalError).CastToInt(), 2);
    EXPECT_EQ(SmartEnumTests::Host::Mode(SmartEnumTests::Host::Mode::Procdump).ToWString(), L"Procdump");
}

TEST(SmartEnum, EveryDeclaredValueIsInTheTableInDeclarationOrder) {
    using SmartEnumTests::Spread;
    const ObMeta::SmartEnum::RawEnumInfo& info = Spread::StaticInfo();
    // Next follows Big, giving 1048576 + 1 = 1048577, and Sum is High + 1 = 201.
    const std::pair<const char*, std::int32_t> expected[] = {
        {"High", 200}, {"Low", -300}, {"Big", 1 << 20}, {"Next", (1 << 20) + 1}, {"Char", ','}, {"Sum", 201}};
    ASSERT_EQ(info.count, std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].first);
        EXPECT_STREQ(info.names[i], expected[i].first);
        EXPECT_EQ(info.values[i], expected[i].second);
        Spread byName;
        ASSERT_TRUE(byName.FromString(std::string(expected[i].first), false));
        // Index and integer are separate things here: Low has index 1 but the integer -300.
        EXPECT_EQ(byName.GetValueIndex(), i);
        EXPECT_EQ(Spread(ObMeta::EnumValue(expected[i].second)).ToString(), expected[i].first);
    }
    // A default value is the first one declared, even though it is neither zero nor the smallest.
    EXPECT_EQ(Spread().ToString(), "High");
    EXPECT_EQ(Spread(Spread::Low).CastToInt(), -300);
}

TEST(SmartEnum, WideNamesMatchOnWholeCharacters) {
    using SmartEnumTests::Answer;
    // Starts at Fail so that a wrong match with "OK" would be seen as a changed value.
    Answer answer(Answer::Fail);
    // Cut to their low bytes these two characters would read "OK".
    EXPECT_FALSE(answer.FromString(std::wstring(L"\u014F\u014B"), false));
    EXPECT_EQ(answer, Answer::Fail);
    EXPECT_TRUE(answer.FromString(std::wstring(L"OK"), false));
    EXPECT_EQ(answer, Answer::OK);
}

TEST(SmartEnum, NamesMatchExactlyAndAMissKeepsTheValue) {
    TranspState state(TranspState::Connected);
    // Wrong case, empty text, a trailing blank and a mere prefix of FatalError: none may match.
    for (const char* text : {"connected", "", "Connected ", "Fatal"}) {
        EXPECT_FALSE(state.FromString(std::string(text), false)) << text;
        EXPECT_EQ(state, TranspState::Connected);
    }
    EXPECT_TRUE(state.FromString(std::wstring(L"FatalError"), false));
    EXPECT_EQ(state.CastToInt(), 2);
    EXPECT_FALSE(state.FromInt(7, false));
    EXPECT_EQ(state, TranspState::FatalError);
}

TEST(SmartEnum, RaisingConversionsNameTheClass) {
    TranspState state;
    EXPECT_EQ(ConversionFailure([&] { static_cast<void>(state.FromInt(7, true)); }),
              L"Enum (class SmartEnumTests::TranspState) value 7 is not valid.");
    EXPECT_EQ(ConversionFailure([&] { static_cast<void>(state.FromString(std::string("x"), true)); }),
              L"Enum (class SmartEnumTests::TranspState) does not have value of x");
    // The constructor from an integer has no flag and throws for an unknown value, so no object
    // with an invalid value comes into being.
    EXPECT_EQ(ConversionFailure([] { TranspState bad{ObMeta::EnumValue(-1)}; }),
              L"Enum (class SmartEnumTests::TranspState) value -1 is not valid.");
    EXPECT_EQ(state, TranspState::Disconnected);
}

TEST(SmartEnum, ComparesByIntegers) {
    const TranspState a(TranspState::Connected);
    const TranspState b(TranspState::Connected);
    const TranspState c(TranspState::FatalError);
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a != b);
    EXPECT_TRUE(a != c);
    EXPECT_TRUE(a < c);
    EXPECT_EQ(c.Cmp(a), 1);
    EXPECT_EQ(a.Cmp(c), -1);
}

TEST(SmartEnum, AnIndexOutsideTheTableIsRefused) {
    Testing::AssertionCatcher catcher;
    TranspState state;
    // The table has three entries with indexes 0 to 2, so 3 is the first one refused. The check
    // comes before the assignment, as the unchanged index shows.
    EXPECT_EQ(catcher.Catch([&] { state.SetValueIndex(3); }), L"RawInfo().IsValidIndex(val)");
    EXPECT_EQ(state.GetValueIndex(), 0u);
}

}  // namespace
