#include <gtest/gtest.h>

#include <string>

#include "ObMeta/ObMetaEnum.h"
#include "Support/AssertionCatcher.h"

namespace SmartEnumTests {

OBMETA_SMART_ENUM(TranspState, Disconnected, Connected, FatalError);

struct Host {
    OBMETA_SMART_ENUM(Mode, Off, Internal, Procdump);
};

}  // namespace SmartEnumTests

namespace {

using SmartEnumTests::TranspState;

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

TEST(SmartEnum, NamesMatchExactlyAndAMissKeepsTheValue) {
    TranspState state(TranspState::Connected);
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
    EXPECT_EQ(catcher.Catch([&] { state.SetValueIndex(3); }), L"RawInfo().IsValidIndex(val)");
    EXPECT_EQ(state.GetValueIndex(), 0u);
}

}  // namespace
