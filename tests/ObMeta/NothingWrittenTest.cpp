#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "ObMeta/ObMetaEnum.h"

namespace {

OBMETA_SMART_ENUM(Light, Red, Green);

// This program links the smart enumerations and the core only: using them starts no log,
// so the process's own temporary folder (tests/Support/TestMain.cpp) stays empty.
TEST(ObMetaProgram, UsingASmartEnumerationWritesNoFile) {
    EXPECT_EQ(Light(Light::Green).ToString(), "Green");
    const char* tmp = std::getenv("TMPDIR");
    ASSERT_NE(tmp, nullptr);
    std::string written;
    for (const auto& entry : std::filesystem::directory_iterator(tmp))
        written += entry.path().filename().string() + " ";
    EXPECT_EQ(written, "");
}

}  // namespace
