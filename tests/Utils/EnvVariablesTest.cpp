#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "Support/AssertionCatcher.h"
#include "Support/ScopedEnv.h"
#include "Utils/EnvVariables.h"

namespace {

using Utils::EnvVariables;

class LaunchPaths : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vdi-env-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_dir = pattern;
        for (const char* sub : {"one", "two", "Two"}) {
            std::filesystem::create_directory(m_dir / sub);
            std::ofstream(m_dir / sub / "prog") << "";
        }
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    std::string Folder(const char* sub) const { return (m_dir / sub).string(); }
    std::filesystem::path Prog(const char* sub) const { return m_dir / sub / "prog"; }

    static std::string Updated(const std::string& value, const std::vector<std::filesystem::path>& paths) {
        const EnvVariables env{{"HOME", "/root"}, {"LD_LIBRARY_PATH", value}, {"Z", "1"}};
        const EnvVariables out = Utils::UpdateEnvByLaunchPath("LD_LIBRARY_PATH", paths, env);
        EXPECT_EQ(out.Entries().size(), 3u);
        EXPECT_EQ(out.Get("Z"), "1");
        return out.Get("LD_LIBRARY_PATH");
    }

    std::filesystem::path m_dir;
};

TEST_F(LaunchPaths, TheFoldersOfTheProgramsAreAppendedSortedAndOnce) {
    const std::string one = Folder("one");
    const std::string two = Folder("two");
    EXPECT_EQ(Updated("/a:/b", {Prog("two"), Prog("one")}), "/a:/b:" + one + ":" + two);
    EXPECT_EQ(Updated("/a:/b:", {Prog("two"), Prog("one")}), "/a:/b:" + one + ":" + two + ":");
    EXPECT_EQ(Updated("/a", {Prog("one"), Prog("one")}), "/a:" + one);
    EXPECT_EQ(Updated("/a:" + one, {Prog("one")}), "/a:" + one);
    EXPECT_EQ(Updated(Folder("Two") + ":/a", {Prog("two")}), Folder("Two") + ":/a:" + two);
    // Dot components and links are resolved; a path that cannot be is taken as it is.
    EXPECT_EQ(Updated("/a", {m_dir / "one" / ".." / "two" / "prog"}), "/a:" + two);
    std::filesystem::create_directory_symlink(m_dir / "one", m_dir / "link");
    EXPECT_EQ(Updated("/a", {m_dir / "link" / "prog"}), "/a:" + one);
    EXPECT_EQ(Updated("/a", {"/no/such/dir/prog"}), "/a:/no/such/dir");
    // Without a folder nothing is added: an empty entry would mean the current folder.
    EXPECT_EQ(Updated("/a", {"prog-in-no-folder"}), "/a");
    EXPECT_EQ(Updated("/a", {}), "/a");
}

TEST_F(LaunchPaths, AMissingOrEmptyVariableIsLeftAlone) {
    const EnvVariables empty{{"LD_LIBRARY_PATH", ""}};
    EXPECT_EQ(Utils::UpdateEnvByLaunchPath("LD_LIBRARY_PATH", {Prog("one")}, empty).Entries(), empty.Entries());
    const EnvVariables other{{"Path", "/a"}};
    EXPECT_EQ(Utils::UpdateEnvByLaunchPath("PATH", {Prog("one")}, other).Entries(), other.Entries());
}

TEST(EnvVariables, WindowsSeparatorsAndUtf16Order) {
    const EnvVariables env{{"Path", "A;B"}};
    const auto out = Utils::details::UpdateEnvByLaunchPath("Path", {"/y/p", "/x/p"}, env, L';');
    EXPECT_EQ(out.Get("Path"), "A;B;/x;/y");
    // Ordered by UTF-16 units: a surrogate pair (0xD83D...) sorts before U+FF5E.
    const auto ordered = Utils::UpdateEnvByLaunchPath("P", {"/\uFF5E/p", "/\U0001F600/p"}, EnvVariables{{"P", "/a"}});
    EXPECT_EQ(ordered.Get("P"), "/a:/\U0001F600:/\uFF5E");
}

TEST(EnvVariables, BytesOutsideUtf8AreKeptInTheValueAndTheFolders) {
    struct Case {
        std::string value;
        std::filesystem::path launchPath;
        std::string expected;
    };
    const Case cases[] = {
        // A value that decodes to no text at all.
        {"\xff", "/x/p", "\xff:/x"},
        {"\xff\xfe:", "/x/p", "\xff\xfe:/x:"},
        // An entry that only reads like the folder does not count as the folder.
        {"/x\xff", "/x/p", "/x\xff:/x"},
        {"/a", "/no/such/x\xffy/p", "/a:/no/such/x\xffy"},
        {"/no/such/x\xffy", "/no/such/x\xffy/p", "/no/such/x\xffy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        const EnvVariables out = Utils::UpdateEnvByLaunchPath("P", {c.launchPath}, EnvVariables{{"P", c.value}});
        EXPECT_EQ(out.Get("P"), c.expected);
    }
}

TEST(EnvVariables, EntriesSplitAtTheFirstEqualsSign) {
    const EnvVariables env = EnvVariables::FromTexts({"A=1", "=C:=C:\\dir", "B==2", "A=3", "E="});
    const std::vector<EnvVariables::Entry> expected = {{"A", "1"}, {"", "C:=C:\\dir"}, {"B", "=2"}, {"A", "3"}, {"E", ""}};
    EXPECT_EQ(env.Entries(), expected);
    EXPECT_EQ(env.Get("A"), "1");
    EXPECT_EQ(env.Get(""), "C:=C:\\dir");
    EXPECT_EQ(env.Get("a"), "");
    EXPECT_EQ(env.Get("Missing"), "");

    EnvVariables copy = env;
    EXPECT_TRUE(copy.Replace({"A", "9"}));
    EXPECT_FALSE(copy.Replace({"a", "9"}));
    EXPECT_EQ(copy.Entries()[0].second, "9");
    EXPECT_EQ(copy.Entries()[3].second, "3");
}

TEST(EnvVariables, TheCurrentEnvironmentIsReadAtTheCall) {
    {
        const Testing::ScopedEnv value("VDI_ENV_TEST_VALUE", "a=b");
        EXPECT_EQ(EnvVariables::Current().Get("VDI_ENV_TEST_VALUE"), "a=b");
    }
    const Testing::ScopedEnv absent("VDI_ENV_TEST_VALUE", std::nullopt);
    EXPECT_EQ(EnvVariables::Current().Get("VDI_ENV_TEST_VALUE"), "");
}

}  // namespace
