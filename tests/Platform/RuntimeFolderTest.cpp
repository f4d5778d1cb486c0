// The account's runtime folder: the choices in order, and what happens when the name the
// account makes in the shared temporary folder was taken first.

#include "Platform/LinuxImpl/RuntimeFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Platform/AbortProcess.h"
#include "Support/TempDir.h"

namespace {

using Platform::RuntimeFolderChoice;

constexpr uid_t c_otherId = 65534;

std::vector<std::string> Paths(const std::vector<RuntimeFolderChoice>& choices) {
    std::vector<std::string> paths;
    for (const RuntimeFolderChoice& c : choices) paths.push_back(c.m_path.string() + (c.m_madeWhenMissing ? " (made)" : ""));
    return paths;
}

TEST(RuntimeFolder, ChoicesEndWithTheNameMadeInTheSharedTemporaryFolder) {
    EXPECT_EQ(Paths(Platform::RuntimeFolderChoices(1000, {"/run/own", "relative", "/run/user/1000"}, "/shared")),
              (std::vector<std::string>{"/run/own", "/run/user/1000", "/shared/velorin-vdi-1000 (made)"}));
    EXPECT_EQ(Paths(Platform::RuntimeFolderChoices(1000, {})),
              (std::vector<std::string>{"/run/user/1000", "/tmp/velorin-vdi-1000 (made)"}));
    EXPECT_EQ(Paths(Platform::RuntimeFolderChoices(0, {"/run/own"}, "/shared")),
              (std::vector<std::string>{"/run/velorin-vdi (made)"}));
}

// What lies at the name decides: nothing or a private folder of ours is used; anything else
// is reported as taken, with its owner.
TEST(RuntimeFolder, ANameTakenByAnotherAccountALinkOrAnOpenFolderIsReported) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the test makes a folder of another account";
    struct Case {
        const char* m_what;
        void (*m_make)(const std::filesystem::path& at, const std::filesystem::path& elsewhere);
        bool m_used;
        uid_t m_owner;
    };
    const Case cases[] = {
        {"nothing", [](const std::filesystem::path&, const std::filesystem::path&) {}, true, 0},
        {"a private folder of ours", [](const std::filesystem::path& at, const std::filesystem::path&) { ::mkdir(at.c_str(), 0700); },
         true, 0},
        {"a folder made by another account",
         [](const std::filesystem::path& at, const std::filesystem::path&) {
             ::mkdir(at.c_str(), 0700);
             ASSERT_EQ(::chown(at.c_str(), c_otherId, c_otherId), 0);
         },
         false, c_otherId},
        {"a link to a folder of ours",
         [](const std::filesystem::path& at, const std::filesystem::path& elsewhere) {
             ::mkdir(elsewhere.c_str(), 0700);
             std::filesystem::create_directory_symlink(elsewhere, at);
         },
         false, 0},
        {"a folder of ours that others can change",
         [](const std::filesystem::path& at, const std::filesystem::path&) {
             ::mkdir(at.c_str(), 0700);
             ::chmod(at.c_str(), 0777);
         },
         false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_what);
        const Testing::TempDir shared;
        const std::filesystem::path at = shared / "velorin-vdi-0";
        c.m_make(at, shared / "elsewhere");
        const Platform::RuntimeFolderFound found = Platform::FindRuntimeFolder({{"/nonexistent/runtime", false}, {at, true}});
        if (c.m_used) {
            EXPECT_EQ(found.m_folder, at);
            EXPECT_FALSE(found.m_taken.has_value());
            struct stat st {};
            ASSERT_EQ(::lstat(at.c_str(), &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(st.st_mode & 07777, 0700u);
        } else {
            EXPECT_TRUE(found.m_folder.empty());
            ASSERT_TRUE(found.m_taken.has_value());
            EXPECT_EQ(found.m_taken->m_path, at);
            EXPECT_EQ(found.m_taken->m_owner, c.m_owner);
        }
    }
}

// The line a program starts with when the name was taken: said as a start-up error, with
// nothing stopped; nothing to say while the account has a folder it can use.
TEST(RuntimeFolder, ANameTakenByAnotherAccountIsAProblemToStartWith) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the test makes a folder of another account";
    const Testing::TempDir shared;
    const std::filesystem::path at = shared / "velorin-vdi-0";
    ASSERT_EQ(::mkdir(at.c_str(), 0700), 0);
    ASSERT_EQ(::chown(at.c_str(), c_otherId, c_otherId), 0);
    EXPECT_EQ(Platform::RuntimeFolderProblem({{"/nonexistent/runtime", false}, {at, true}}),
              L"The runtime folder '" + at.wstring() +
                  L"' (owner uid 65534, mode 700) is not private to this account (uid 0): remove it, or set "
                  L"XDG_RUNTIME_DIR to a folder of the account's own");
    const std::filesystem::path own = shared / "own";
    ASSERT_EQ(::mkdir(own.c_str(), 0700), 0);
    EXPECT_EQ(Platform::RuntimeFolderProblem({{own, false}, {at, true}}), std::nullopt);
    // No folder at all, none taken: nothing to say (what needs one fails then by itself).
    EXPECT_EQ(Platform::RuntimeFolderProblem({{"/nonexistent/runtime", false}}), std::nullopt);
}

// Root makes an account's runtime folder where only root makes names: the account's own,
// private; what an earlier start left is taken over again; a base others could write in,
// or that is not root's, is refused.
TEST(RuntimeFolder, RootMakesAnAccountsFolderInABaseOfItsOwn) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the folders are made for another account";
    struct Case {
        const char* m_what;
        void (*m_before)(const std::filesystem::path& base);
        bool m_made;
    };
    const Case cases[] = {
        {"nothing there", [](const std::filesystem::path&) {}, true},
        {"a base of root's that accounts cannot enter",
         [](const std::filesystem::path& base) { ::mkdir(base.c_str(), 0700); }, true},
        {"a folder of root's that a start left before handing it over",
         [](const std::filesystem::path& base) {
             ::mkdir(base.c_str(), 0711);
             ::mkdir((base / "65534").c_str(), 0755);
         },
         true},
        {"the account's folder it opened to everyone",
         [](const std::filesystem::path& base) {
             ::mkdir(base.c_str(), 0711);
             ::mkdir((base / "65534").c_str(), 0777);
             ASSERT_EQ(::chown((base / "65534").c_str(), c_otherId, c_otherId), 0);
             ::chmod((base / "65534").c_str(), 0777);
         },
         true},
        {"a base others can write in",
         [](const std::filesystem::path& base) {
             ::mkdir(base.c_str(), 0711);
             ::chmod(base.c_str(), 0733);
         },
         false},
        {"a base of another account's",
         [](const std::filesystem::path& base) {
             ::mkdir(base.c_str(), 0711);
             ASSERT_EQ(::chown(base.c_str(), c_otherId, c_otherId), 0);
         },
         false},
        {"a link at the base's name",
         [](const std::filesystem::path& base) {
             ::mkdir((base.string() + "-elsewhere").c_str(), 0711);
             std::filesystem::create_directory_symlink(base.string() + "-elsewhere", base);
         },
         false},
        {"a link at the account's name",
         [](const std::filesystem::path& base) {
             ::mkdir(base.c_str(), 0711);
             ::mkdir((base / "elsewhere").c_str(), 0700);
             std::filesystem::create_directory_symlink(base / "elsewhere", base / "65534");
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_what);
        const Testing::TempDir run;
        const std::filesystem::path base = run / "velorin-vdi-users";
        c.m_before(base);
        errno = 0;
        const std::filesystem::path made = Platform::MakeAccountRuntimeFolder(c_otherId, c_otherId, base);
        if (!c.m_made) {
            EXPECT_TRUE(made.empty());
            EXPECT_NE(errno, 0);
            continue;
        }
        EXPECT_EQ(made, base / "65534");
        struct stat st {};
        ASSERT_EQ(::lstat(base.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 07777, 0711u);
        ASSERT_EQ(::lstat(made.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, c_otherId);
        EXPECT_EQ(st.st_gid, c_otherId);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
    }
}

// A process whose runtime folder's name another account took first stops at once, naming
// the folder and its owner, instead of running on without named events and queues.
TEST(RuntimeFolderDeathTest, ANameTakenByAnotherAccountStopsTheProcessWithALine) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the test makes a folder of another account";
    const Testing::TempDir shared;
    const std::filesystem::path at = shared / "velorin-vdi-0";
    ASSERT_EQ(::mkdir(at.c_str(), 0700), 0);
    ASSERT_EQ(::chown(at.c_str(), c_otherId, c_otherId), 0);
    EXPECT_EXIT(static_cast<void>(Platform::UsableRuntimeFolder({{at, true}})),
                testing::ExitedWithCode(Platform::c_fatalExitCode),
                // The folder of the child's own run of this test: named by its last part.
                "The runtime folder '[^']*/velorin-vdi-0' \\(owner uid 65534, mode 700\\) is not private to this "
                "account \\(uid 0\\): remove it, or set XDG_RUNTIME_DIR to a folder of the account's own");
    // An account that still has a folder of its own goes on with it.
    const std::filesystem::path own = shared / "own";
    ASSERT_EQ(::mkdir(own.c_str(), 0700), 0);
    EXPECT_EQ(Platform::UsableRuntimeFolder({{own, false}, {at, true}}), own);
}

}  // namespace
