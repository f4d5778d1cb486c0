#include <gtest/gtest.h>

#include "Utils/ThreadNames.h"

int main(int argc, char** argv) {
    // As in the program: the start-up thread is registered as "main" before anything else.
    Utils::ThreadNames::GetGlobal();
    testing::InitGoogleTest(&argc, argv);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    return RUN_ALL_TESTS();
}
