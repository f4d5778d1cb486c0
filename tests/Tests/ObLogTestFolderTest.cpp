/*
 * Checks how the log test picks its folder under a given parent: "ObLogTest" when it is free or
 * already a folder of this account, otherwise a name that ends in the user id, and an exception
 * when neither can be used. Each case prepares its own temporary parent, puts an obstacle there
 * and looks at the path returned.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ESS/Exceptions.h"
#include "Support/TempDir.h"
#include "Tests/ObLogTests/ObLogTests.h"

namespace {

namespace fs = std::filesystem;

// The effective user id makes the fallback name differ between accounts that share one parent
// folder.
const std::string c_ownName = "ObLogTest-" + std::to_string(::geteuid());

TEST(ObLogTestFolder, TheSharedNameWhenItIsOursOrFree) {
    Testing::TempDir temp;
    EXPECT_EQ(ObLogTests::OwnLogTestFolder(temp.Path()), temp / "ObLogTest");
    EXPECT_TRUE(fs::is_directory(temp / "ObLogTest"));
    EXPECT_EQ(ObLogTests::OwnLogTestFolder(temp.Path()), temp / "ObLogTest");  // already there
}

// What someone else may have planted under the shared name.
TEST(ObLogTestFolder, APlantedLinkOrFileIsPassedOver) {
    struct Case {
        const char* what;
        // Captureless lambdas convert to this pointer. The first path is the shared name to
        // occupy, the second a real folder that a link can lead to.
        void (*plant)(const fs::path& at, const fs::path& elsewhere);
    };
    const Case cases[] = {
        {"link to a folder", [](const fs::path& at, const fs::path& elsewhere) { fs::create_directory_symlink(elsewhere, at); }},
        {"plain file", [](const fs::path& at, const fs::path&) { std::ofstream(at) << "x"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Testing::TempDir temp;
        fs::create_directory(temp / "elsewhere");
        c.plant(temp / "ObLogTest", temp / "elsewhere");
        EXPECT_EQ(ObLogTests::OwnLogTestFolder(temp.Path()), temp / c_ownName);
        // The folder behind the link must stay empty: nothing may be created through it.
        EXPECT_TRUE(fs::is_empty(temp / "elsewhere"));
    }
}

TEST(ObLogTestFolder, AnotherAccountsFolderIsPassedOver) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
    Testing::TempDir temp;
    fs::create_directory(temp / "ObLogTest");
    // The new owner only has to differ from root, which runs this test.
    ASSERT_EQ(::chown((temp / "ObLogTest").c_str(), 65534, 65534), 0);
    EXPECT_EQ(ObLogTests::OwnLogTestFolder(temp.Path()), temp / c_ownName);
}

TEST(ObLogTestFolder, NeitherNameUsableIsAnErrorNamingTheFolders) {
    Testing::TempDir temp;
    fs::create_directory(temp / "elsewhere");
    // The link leads to a real folder and is still reported as "not a folder", so the link itself
    // is judged and not its target. With the fallback name taken by a file, both reasons appear in
    // the message.
    fs::create_directory_symlink(temp / "elsewhere", temp / "ObLogTest");
    std::ofstream(temp / c_ownName) << "x";
    try {
        ObLogTests::OwnLogTestFolder(temp.Path());
        FAIL() << "expected an exception";
    } catch (const ESS::Exception& e) {
        EXPECT_EQ(e.Text(), L"no log folder of this account: \"" + (temp / "ObLogTest").wstring() +
                                L"\" is not a folder; \"" + (temp / c_ownName).wstring() + L"\" is not a folder");
    }
}

}  // namespace
