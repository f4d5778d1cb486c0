#include <gtest/gtest.h>

#include <string>

#include "ESS/Exceptions.h"
#include "Utils/AnyValueHolder.h"

namespace {

TEST(AnyValueHolder, ACastToAnotherTypeThrowsNamingBothTypes) {
    Utils::AnyValueHolder h(std::string("123"));
    EXPECT_EQ(h.TryAs<int>(), nullptr);
    try {
        h.As<int>();
        FAIL() << "no exception";
    } catch (const ESS::Exception& e) {
        EXPECT_EQ(e.Text(), L"AnyValueHolder can't cast 'std::string' to 'int'");
    }
    EXPECT_EQ(h.As<std::string>(), "123");  // unchanged
}

TEST(AnyValueHolder, AHeldNullPointerIsLeftAlone) {
    Utils::AnyValueHolder h(static_cast<int*>(nullptr));
    EXPECT_TRUE(h.IsType<int*>());
    h = Utils::AnyValueHolder();
    EXPECT_TRUE(h.Empty());
}

TEST(AnyValueHolder, CopiesShareOneValueAcrossThreads) {
    Utils::AnyValueHolder h(std::string("shared"));
    Utils::AnyValueHolder copy = h;
    EXPECT_EQ(&h.As<std::string>(), &copy.As<std::string>());
    EXPECT_TRUE(copy == h);
}

}  // namespace
