#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "Utils/EnumNames.h"

enum EnumRaw { eOne, eTwo, eThree = 10 };
enum class EnumClass : std::uint8_t { eOne, eTwo, eThree = 10 };
enum class ByteWide : std::uint8_t { Zero, Top = 200, Last = 255 };

namespace Outer {
struct Holder {
    enum class Nested : std::int16_t { Low = -128, Mid = 0, High = 128, Beyond = 129 };
};
}  // namespace Outer

namespace {

enum Local { Alpha = 3 };

TEST(EnumNames, NamesCastsAndValuesInAscendingOrder) {
    static_assert(Utils::EnumName(eTwo) == "eTwo");
    static_assert(*Utils::EnumCast<EnumClass>("eThree") == EnumClass::eThree);
    EXPECT_EQ(Utils::EnumName(EnumClass::eTwo), "eTwo");
    EXPECT_EQ(Utils::EnumName(Alpha), "Alpha");
    EXPECT_EQ(Utils::EnumName(static_cast<EnumRaw>(8)), "");
    EXPECT_EQ(Utils::EnumCast<EnumRaw>("eOne"), eOne);
    EXPECT_FALSE(Utils::EnumCast<EnumRaw>("eOneX"));
    EXPECT_FALSE(Utils::EnumCast<EnumRaw>("eone"));
    EXPECT_EQ(Utils::EnumCast<EnumRaw>(10), eThree);
    EXPECT_FALSE(Utils::EnumCast<EnumRaw>(8));
    EXPECT_FALSE(Utils::EnumCast<EnumClass>(-246));  // would wrap to 10 in the underlying type

    std::string all;
    for (EnumClass v : Utils::EnumValues<EnumClass>()) all += std::string(Utils::EnumName(v)) + ",";
    EXPECT_EQ(all, "eOne,eTwo,eThree,");
}

TEST(EnumNames, OneByteEnumerationsAreSeenWhole) {
    static_assert(Utils::EnumCount<ByteWide>() == 3);
    EXPECT_EQ(Utils::EnumName(ByteWide::Top), "Top");
    EXPECT_EQ(Utils::EnumName(ByteWide::Last), "Last");
    EXPECT_EQ(Utils::EnumCast<ByteWide>("Top"), ByteWide::Top);
    EXPECT_EQ(Utils::EnumCast<ByteWide>(255), ByteWide::Last);
}

TEST(EnumNames, OnlyTheBoundedRangeIsSeen) {
    using N = Outer::Holder::Nested;
    EXPECT_EQ(Utils::EnumCount<N>(), 3u);
    EXPECT_EQ(Utils::EnumName(N::Low), "Low");
    EXPECT_EQ(Utils::EnumName(N::High), "High");
    EXPECT_EQ(Utils::EnumName(N::Beyond), "");
}

}  // namespace
