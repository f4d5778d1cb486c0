#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include "Support/AssertionCatcher.h"
#include "Support/TempDir.h"
#include "Utils/FileSystem.h"
#include "Utils/GlobalMutex.h"

namespace fs = std::filesystem;

namespace {

class FileSystem : public testing::Test {
protected:
    Testing::TempDir m_dir;
};

TEST_F(FileSystem, ExistenceAndFolderCreation) {
    const fs::path file = m_dir.WriteFile("file.txt", "abc");
    const fs::path missing = m_dir / "missing";
    fs::create_symlink(missing, m_dir / "dangling");

    struct Case {
        fs::path path;
        bool exists;
    };
    const Case cases[] = {{m_dir.Path(), true}, {file, true}, {missing, false}, {m_dir / "dangling", false}, {{}, false}};
    for (const auto& c : cases) EXPECT_EQ(Utils::PathExists(c.path), c.exists) << c.path;

    EXPECT_TRUE(Utils::CreatePath(m_dir.Path()));
    EXPECT_TRUE(Utils::CreatePath(m_dir / "a" / "b" / "c"));
    EXPECT_TRUE(fs::is_directory(m_dir / "a" / "b" / "c"));
    EXPECT_FALSE(Utils::CreatePath(file / "below"));
    EXPECT_FALSE(Utils::CreatePath({}));

    EXPECT_TRUE(Utils::EnsureDirExists(file));  // exists, whatever it is
    EXPECT_TRUE(Utils::EnsureDirExists(m_dir / "x" / "y"));
    EXPECT_TRUE(fs::is_directory(m_dir / "x" / "y"));
    EXPECT_FALSE(Utils::EnsureDirExists(file / "below"));
    EXPECT_FALSE(Utils::EnsureDirExists({}));
}

TEST_F(FileSystem, RegularFileCheckExplainsRefusals) {
    const fs::path file = m_dir.WriteFile("file.txt", "abc");
    std::wstring error = L"untouched";
    EXPECT_TRUE(Utils::IsRegularFile(file, &error));
    EXPECT_EQ(error, L"untouched");

    EXPECT_FALSE(Utils::IsRegularFile(m_dir.Path(), &error));
    EXPECT_EQ(error, Utils::FsPathToWide(m_dir.Path()) + L" is not a regular file.");

    const fs::path missing = m_dir / "caf\xc3\xa9.txt";
    EXPECT_FALSE(Utils::IsRegularFile(missing, &error));
    EXPECT_EQ(error, Utils::FsPathToWide(m_dir.Path()) + L"/caf\u00e9.txt does not exist.");

    error = L"untouched";
    EXPECT_FALSE(Utils::IsRegularFile({}, &error));
    EXPECT_EQ(error, L"untouched");
    EXPECT_FALSE(Utils::IsRegularFile(missing));
}

TEST_F(FileSystem, SizesAndWholeFiles) {
    const std::string bytes("a\0b", 3);
    const fs::path three = m_dir.WriteFile("three.bin", bytes);
    const fs::path empty = m_dir.WriteFile("empty.bin", "");

    EXPECT_EQ(Utils::GetFileSize(three), 3u);
    EXPECT_EQ(Utils::GetFileSize(empty), 0u);
    EXPECT_FALSE(Utils::GetFileSize(m_dir / "missing"));
    EXPECT_FALSE(Utils::GetFileSize(m_dir.Path()));

    EXPECT_EQ(Utils::ReadWholeFile(three), bytes);
    EXPECT_EQ(Utils::ReadWholeFile(empty), "");
    EXPECT_EQ(Utils::ReadWholeFile(m_dir / "missing"), "");
    EXPECT_EQ(Utils::ReadWholeFile(m_dir.Path()), "");
}

TEST_F(FileSystem, DiskSpace) {
    const auto available = Utils::GetAvailableSpace(m_dir.Path());
    ASSERT_TRUE(available);
    EXPECT_FALSE(Utils::GetAvailableSpace(m_dir / "missing"));
    EXPECT_FALSE(Utils::IsDiskSpaceBelow(m_dir.Path(), 0));
    // Other processes change the free space meanwhile: a bound a terabyte above it holds.
    EXPECT_TRUE(Utils::IsDiskSpaceBelow(m_dir.Path(), *available / 1024 + (1ull << 30)));
    EXPECT_TRUE(Utils::IsDiskSpaceBelow(m_dir.Path(), ~0ull));  // no overflow into a small bound
    EXPECT_FALSE(Utils::IsDiskSpaceBelow(m_dir / "missing", ~0ull));
}

TEST_F(FileSystem, RemoveFile) {
    const fs::path file = m_dir.WriteFile("file.txt", "abc");
    std::wstring error;
    EXPECT_TRUE(Utils::RemoveFile(file, &error));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(Utils::RemoveFile(file, &error));  // nothing there: no error
    EXPECT_TRUE(error.empty());

    // A link goes, its target stays.
    const fs::path target = m_dir.WriteFile("target.txt", "t");
    fs::create_symlink(target, m_dir / "link");
    EXPECT_TRUE(Utils::RemoveFile(m_dir / "link"));
    EXPECT_TRUE(fs::exists(target));

    const fs::path full = m_dir / "full";
    fs::create_directory(full);
    m_dir.WriteFile("full/inside", "x");
    EXPECT_FALSE(Utils::RemoveFile(full, &error));
    EXPECT_EQ(error, L"Can't delete file: " + Utils::FsPathToWide(full) + L" // Directory not empty");
    EXPECT_FALSE(Utils::RemoveFile(full));

    Testing::AssertionCatcher catcher;
    EXPECT_EQ(catcher.Catch([] { static_cast<void>(Utils::RemoveFile({})); }), L"!filePath.empty()");
}

TEST(FsPath, WideTextRoundTripsThroughUtf8) {
    const std::wstring wide = L"/tmp/\u00e9t\u00e9/\U0001F600.txt";
    const fs::path path = Utils::ToFsPath(wide);
    EXPECT_EQ(path.native(), "/tmp/\xc3\xa9t\xc3\xa9/\xf0\x9f\x98\x80.txt");
    EXPECT_EQ(Utils::FsPathToWide(path), wide);
}

TEST(GlobalMutex, IsRecursiveAndReleasedByTheGuardOnExceptions) {
    Utils::GlobalMutexLock();
    Utils::GlobalMutexLock();
    Utils::GlobalMutexUnlock();

    std::promise<void> started;
    auto other = std::async(std::launch::async, [&] {
        started.set_value();
        Utils::GlobalMutexLock();
        Utils::GlobalMutexUnlock();
    });
    started.get_future().wait();
    EXPECT_EQ(other.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);  // still held once
    Utils::GlobalMutexUnlock();
    ASSERT_EQ(other.wait_for(std::chrono::seconds(10)), std::future_status::ready);

    EXPECT_THROW(
        {
            Utils::GlobalMutexLock();
            Utils::GlobalMutexGuard guard;
            throw std::runtime_error("leave the scope");
        },
        std::runtime_error);
    auto after = std::async(std::launch::async, [] {
        Utils::GlobalMutexLock();
        Utils::GlobalMutexGuard guard;
    });
    EXPECT_EQ(after.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

}  // namespace
