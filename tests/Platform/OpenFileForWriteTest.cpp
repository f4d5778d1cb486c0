/*
 * These tests open a path with each write policy after placing something there: nothing, a regular
 * file, a link, a FIFO, a folder, a device, a locked file or a file of another user. The fixture
 * gives each test a temporary directory and a cleared umask, and Prepare puts the chosen object in
 * that directory. Each refusal is checked through the errno left by the open, and most refusals
 * also through the old content, since a refused open must not have emptied the file. Lock and
 * ownership cases have tests of their own because they need a second descriptor or root.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

#include "Platform/OpenFileForWrite.h"
#include "Support/TempDir.h"

namespace fs = std::filesystem;

namespace {

using Platform::WritePolicy;
using Platform::WriteStart;

// What a case finds at the path before opening it.
enum class Found { Nothing, OurFile, LinkToOurFile, HardLinkToOurFile, Fifo, Folder };

// The process's umask, cleared for the test: a created file's mode is then exactly what the
// open asked for.
class ScopedUmask {
public:
    // umask can only be read by setting it, so this one call installs the new mask and yields the
    // old one for the destructor.
    explicit ScopedUmask(mode_t mask) : m_saved(::umask(mask)) {}
    ~ScopedUmask() { ::umask(m_saved); }
    // A copy would put the saved mask back a second time, at a moment nobody chose.
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t m_saved;
};

class OpenFileForWrite : public testing::Test {
protected:
    // Puts the wanted object at file.txt and returns that path. For the two link kinds the data
    // lives in target.txt and file.txt is only another way to it, so the caller must look at, and
    // later remove, both names.
    fs::path Prepare(Found found) {
        const fs::path path = m_dir / "file.txt";
        switch (found) {
            case Found::Nothing: break;
            case Found::OurFile: m_dir.WriteFile("file.txt", "old"); break;
            case Found::LinkToOurFile: fs::create_symlink(m_dir.WriteFile("target.txt", "old"), path); break;
            case Found::HardLinkToOurFile: fs::create_hard_link(m_dir.WriteFile("target.txt", "old"), path); break;
            case Found::Fifo: EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0); break;
            case Found::Folder: fs::create_directory(path); break;
        }
        return path;
    }

    Testing::TempDir m_dir;
    // Declared after m_dir, so it is destroyed first: the old mask is back before the directory
    // member goes.
    ScopedUmask m_noMask{0};
};

TEST_F(OpenFileForWrite, EachPolicyAcceptsOrRefusesWhatItFindsAsStated) {
    struct Case {
        WritePolicy policy;
        WriteStart start;
        Found found;
        // The errno expected when the open is refused.
        int error;            // 0: opened
        const char* content;  // of the file (or a link's target) after writing "new"
    };
    // The old content is "old" and each successful open writes "new", so the result shows the
    // start mode: truncating leaves "new", appending leaves "oldnew", and a refusal leaves "old".
    const Case cases[] = {
        {WritePolicy::CreateNew, WriteStart::Truncate, Found::Nothing, 0, "new"},
        {WritePolicy::CreateNew, WriteStart::Truncate, Found::OurFile, EEXIST, "old"},
        {WritePolicy::CreateNew, WriteStart::Truncate, Found::LinkToOurFile, EEXIST, "old"},
        {WritePolicy::CreateNew, WriteStart::Truncate, Found::Fifo, EEXIST, nullptr},
        {WritePolicy::CreateNew, WriteStart::Truncate, Found::Folder, EEXIST, nullptr},

        {WritePolicy::Private, WriteStart::Truncate, Found::Nothing, 0, "new"},
        {WritePolicy::Private, WriteStart::Truncate, Found::OurFile, 0, "new"},
        {WritePolicy::Private, WriteStart::Append, Found::OurFile, 0, "oldnew"},
        {WritePolicy::Private, WriteStart::Truncate, Found::LinkToOurFile, ELOOP, "old"},
        {WritePolicy::Private, WriteStart::Truncate, Found::HardLinkToOurFile, EMLINK, "old"},
        {WritePolicy::Private, WriteStart::Append, Found::HardLinkToOurFile, EMLINK, "old"},
        {WritePolicy::Private, WriteStart::Truncate, Found::Fifo, ENXIO, nullptr},  // and no wait for a reader
        {WritePolicy::Private, WriteStart::Truncate, Found::Folder, EISDIR, nullptr},

        {WritePolicy::PrivateLocked, WriteStart::Truncate, Found::Nothing, 0, "new"},
        {WritePolicy::PrivateLocked, WriteStart::Truncate, Found::OurFile, 0, "new"},
        {WritePolicy::PrivateLocked, WriteStart::Truncate, Found::LinkToOurFile, ELOOP, "old"},
        {WritePolicy::PrivateLocked, WriteStart::Truncate, Found::HardLinkToOurFile, EMLINK, "old"},

        {WritePolicy::Shared, WriteStart::Truncate, Found::Nothing, 0, "new"},
        {WritePolicy::Shared, WriteStart::Append, Found::OurFile, 0, "oldnew"},
        {WritePolicy::Shared, WriteStart::Truncate, Found::LinkToOurFile, ELOOP, "old"},
        {WritePolicy::Shared, WriteStart::Append, Found::HardLinkToOurFile, 0, "oldnew"},
        {WritePolicy::Shared, WriteStart::Truncate, Found::Fifo, ENXIO, nullptr},
    };
    for (const Case& c : cases) {
        // The enums print as their numbers, so "found 4" in a failure means Fifo, counting from
        // Nothing as 0.
        SCOPED_TRACE(testing::Message() << "policy " << static_cast<int>(c.policy) << ", start "
                                        << static_cast<int>(c.start) << ", found " << static_cast<int>(c.found));
        const fs::path path = Prepare(c.found);
        {
            // Cleared so that an error left by an earlier case or by Prepare can't pass for this
            // one's. The enclosing block closes the descriptor before the content is read and the
            // path removed.
            errno = 0;
            const Platform::UniqueFd fd = Platform::OpenFileForWrite(path, c.policy, c.start);
            EXPECT_EQ(fd.Valid() ? 0 : errno, c.error);
            if (fd) {
                EXPECT_EQ(::write(fd.Get(), "new", 3), 3);
                struct stat st {};
                ASSERT_EQ(::fstat(fd.Get(), &st), 0);
                if (c.found == Found::Nothing) {
                    // The mask 07777 drops the file type bits and keeps the permissions. Only a
                    // file made by the open is checked, as the mode of an existing one was set by
                    // Prepare.
                    EXPECT_EQ(st.st_mode & 07777, 0600u);
                }
            }
        }
        // Null marks the FIFO and folder cases, which have no content to compare; reading a FIFO
        // without a writer could block.
        if (c.content != nullptr) {
            const bool linked = c.found == Found::LinkToOurFile || c.found == Found::HardLinkToOurFile;
            const fs::path file = linked ? m_dir / "target.txt" : path;
            EXPECT_EQ(Testing::ReadBytes(file), c.content);
        }
        // remove_all deletes a symbolic link itself and not what it points to, so target.txt needs
        // its own call. A name that doesn't exist is no error. Both must be gone before the next
        // case, whose link creation would fail on a leftover.
        fs::remove_all(path);
        fs::remove_all(m_dir / "target.txt");
    }
}

// /dev/full exists before the test and takes an open for writing; only writes to it fail, and none
// is made here. The result therefore depends on the policy alone.
TEST_F(OpenFileForWrite, OnlyTheSharedPolicyWritesADevice) {
    const struct {
        WritePolicy policy;
        int error;
    } cases[] = {{WritePolicy::Shared, 0}, {WritePolicy::Private, EEXIST}, {WritePolicy::PrivateLocked, EEXIST}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.policy));
        errno = 0;
        const Platform::UniqueFd fd = Platform::OpenFileForWrite("/dev/full", c.policy, WriteStart::Truncate);
        EXPECT_EQ(fd.Valid() ? 0 : errno, c.error);
    }
}

TEST_F(OpenFileForWrite, ALockedFileIsNeitherOpenedNorEmptiedByASecondOpener) {
    const fs::path path = m_dir / "dump.dmp";
    {
        const Platform::UniqueFd first = Platform::OpenFileForWrite(path, WritePolicy::PrivateLocked, WriteStart::Truncate);
        ASSERT_TRUE(first.Valid());
        ASSERT_EQ(::write(first.Get(), "kept", 4), 4);
        errno = 0;
        // Both opens come from one process, so the lock has to conflict between separate
        // descriptors and not just between processes. The file still reading "kept" shows that
        // truncation must wait until the lock is held.
        const Platform::UniqueFd second = Platform::OpenFileForWrite(path, WritePolicy::PrivateLocked, WriteStart::Truncate);
        EXPECT_FALSE(second.Valid());
        EXPECT_EQ(errno, EWOULDBLOCK);
        EXPECT_EQ(Testing::ReadBytes(path), "kept");
    }
    // The first descriptor was closed at the end of the block, which frees the lock. The temporary
    // here is closed at the end of this statement, leaving the emptied file for the next check.
    EXPECT_TRUE(Platform::OpenFileForWrite(path, WritePolicy::PrivateLocked, WriteStart::Truncate).Valid());
    EXPECT_EQ(Testing::ReadBytes(path), "");
}

TEST_F(OpenFileForWrite, AnotherUsersFileIsOnlyWrittenUnderTheSharedPolicy) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another user";
    const fs::path foreign = m_dir.WriteFile("foreign.txt", "theirs");
    // Root normally passes the kernel's permission checks, so the EACCES expected below has to
    // come from the file's owner and not from its mode.
    ASSERT_EQ(::chown(foreign.c_str(), 12345, 12345), 0);
    for (const WritePolicy policy : {WritePolicy::Private, WritePolicy::PrivateLocked}) {
        errno = 0;
        EXPECT_FALSE(Platform::OpenFileForWrite(foreign, policy, WriteStart::Truncate).Valid());
        EXPECT_EQ(errno, EACCES);
        EXPECT_EQ(Testing::ReadBytes(foreign), "theirs");  // not emptied either
    }
    EXPECT_TRUE(Platform::OpenFileForWrite(foreign, WritePolicy::Shared, WriteStart::Append).Valid());
}

}  // namespace
