/*
 * Checks, on real temporary folders, which file-system entries count as a marker and how the
 * application folder is derived and created. Each test builds its own entries in a fresh
 * Testing::TempDir, so the tests share no state and can run in any order. The marker tests compare
 * three views of the same path: whether an entry is there, why it is refused, and whether it
 * counts. The path tests cover the folder an AppPaths object reports and what happens when a
 * folder cannot be made.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "AppUtils/AppPaths.h"
#include "AppUtils/TrustedMarker.h"
#include "Support/TempDir.h"
#include "Support/ThrownText.h"

namespace fs = std::filesystem;

namespace {

TEST(TrustedMarker, OnlyEntriesNobodyElseCouldHavePutThereCount) {
    struct Case {
        const char* name;
        bool folder;
        mode_t entryMode;
        mode_t folderMode;
        std::optional<std::string> reason;
    };
    // The last row has a private file, 0600, and is still refused: in a folder with mode 01777
    // other users may create entries, whatever the mode of this one is.
    const Case cases[] = {
        {"private file", false, 0644, 0755, std::nullopt},
        {"private folder", true, 0755, 0700, std::nullopt},
        {"file writable by the group", false, 0664, 0755, "it is writable by other users"},
        {"folder writable by others", true, 0757, 0755, "it is writable by other users"},
        {"in a shared folder", false, 0644, 0777, "its folder is writable by other users"},
        {"in a sticky shared folder", false, 0600, 01777, "its folder is writable by other users"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Testing::TempDir dir;
        const fs::path folder = dir / "exe";
        fs::create_directory(folder);
        const fs::path marker = folder / "debug.mode";
        if (c.folder) {
            fs::create_directory(marker);
        } else {
            std::ofstream(marker) << "";
        }
        // Modes are set by chmod after creation because the umask does not apply to it. Under the
        // usual umask 022, a file created with 0664 would end up as 0644 and the refusal cases
        // would test nothing.
        ASSERT_EQ(::chmod(marker.c_str(), c.entryMode), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
        EXPECT_TRUE(AppUtils::MarkerEntryExists(marker));
        EXPECT_EQ(AppUtils::MarkerRefusalReason(marker), c.reason);
        // An entry counts exactly when no reason is given, so both functions must agree in every
        // row.
        EXPECT_EQ(AppUtils::TrustedMarkerExists(marker), !c.reason.has_value());
    }
}

TEST(TrustedMarker, ALinkNeverCountsAndNothingThereIsNoMarker) {
    Testing::TempDir dir;
    const fs::path target = dir.WriteFile("target", "");
    fs::create_symlink(target, dir / "debug.mode");
    // The target is an ordinary file, so this reason can only come from looking at the link itself
    // rather than at what it points to.
    EXPECT_EQ(AppUtils::MarkerRefusalReason(dir / "debug.mode"), std::string("it is a symbolic link"));
    EXPECT_FALSE(AppUtils::TrustedMarkerExists(dir / "debug.mode"));
    EXPECT_FALSE(AppUtils::MarkerEntryExists(dir / "absent"));
    EXPECT_FALSE(AppUtils::TrustedMarkerExists(dir / "absent"));
}

TEST(AppPaths, TheFolderIsTheAppPathBelowTheDataRootUnlessAbsolute) {
    Testing::TempDir dir;
    AppUtils::AppProfile profile(L"Vendor/App");
    profile.m_dataRoot = dir.Path();
    EXPECT_EQ(AppUtils::AppPaths(profile, false).m_appFolder, dir / "Vendor/App");
    EXPECT_TRUE(fs::is_directory(dir / "Vendor/App"));
    AppUtils::AppProfile absolute(L"/opt/somewhere/app");
    absolute.m_dataRoot = dir.Path();
    EXPECT_EQ(AppUtils::AppPaths(absolute, true).m_appFolder, fs::path("/opt/somewhere/app"));
    // Needs a machine where this folder does not exist beforehand.
    EXPECT_FALSE(fs::exists("/opt/somewhere/app"));
}

TEST(AppPaths, AFolderThatCannotBeMadeCostsThreeAttemptsThenFailsOrIsTolerated) {
    Testing::TempDir dir;
    const fs::path blocked = dir.WriteFile("file", "") / "sub";  // below a file: never a folder
    const auto start = std::chrono::steady_clock::now();
    AppUtils::CheckAndCreatePath(blocked, false);
    // Only a lower bound is checked, so a slow machine cannot fail it. The pauses between the
    // attempts must add up to at least 100 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    EXPECT_EQ(Testing::ThrownText([&] { AppUtils::CheckAndCreatePath(blocked, true); }),
              L"Unable to create path \"" + blocked.wstring() + L"\" with error 20 \"Not a directory\"");
    // An empty path throws even with false, which tolerated the blocked folder above.
    EXPECT_EQ(Testing::ThrownText([] { AppUtils::CheckAndCreatePath({}, false); }),
              L"path is empty");
    EXPECT_EQ(AppUtils::TryCreatePath({}), "Path is empty.");
}

}  // namespace
