#include "Platform/LinuxImpl/AccountProcesses.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Platform/UniqueFd.h"

namespace {

using Win32::ProcessOfAccount;
using Win32::details::MayBeOfAccount;
using Win32::details::RealUidFromStatus;

TEST(AccountProcesses, TheRealUidIsTheFirstOfTheUidLine) {
    EXPECT_EQ(RealUidFromStatus("Name:\tsu\nUid:\t65534\t0\t0\t0\nGid:\t0\t0\t0\t0\n"), 65534u);
    EXPECT_EQ(RealUidFromStatus("Uid:\t0\t65534\t65534\t65534\n"), 0u);
    EXPECT_EQ(RealUidFromStatus("Uid:\t1000"), 1000u);
    for (const char* broken : {"Gid:\t1\t1\t1\t1\n", "Uid:\tx\t1\t1\t1\n", "Uid:\t\n", ""}) {
        EXPECT_EQ(RealUidFromStatus(broken), std::nullopt) << broken;
    }
}

// An entry belongs to the effective uid, or to root while the process is not dumpable (as a
// set-id program, or any process whose ids changed, is): an entry of a third account can
// only be of a process with that real uid, unless the host keeps such processes dumpable.
TEST(AccountProcesses, OnlyTheAccountsOwnEntriesAndRootsCanBeOfTheAccount) {
    EXPECT_TRUE(MayBeOfAccount(65534, 65534, false));
    EXPECT_TRUE(MayBeOfAccount(0, 65534, false));
    EXPECT_TRUE(MayBeOfAccount(0, 0, false));
    EXPECT_FALSE(MayBeOfAccount(1000, 65534, false));
    EXPECT_FALSE(MayBeOfAccount(65534, 0, false));
    EXPECT_TRUE(MayBeOfAccount(1000, 65534, true));
}

// A tree laid out as /proc: "<pid>/status" in folders owned as the kernel would own them.
class FakeProc : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/fakeproc-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_root = pattern;
        m_fd = Platform::UniqueFd(::open(pattern, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(m_fd);
    }
    void TearDown() override { std::filesystem::remove_all(m_root); }

    // A process with these real and effective uids whose entry belongs to owner. Without
    // root the owner cannot be set: the entry is ours and false is returned.
    bool Add(std::uint32_t pid, std::uint32_t realUid, std::uint32_t effectiveUid, std::uint32_t owner) {
        const std::filesystem::path folder = m_root / std::to_string(pid);
        std::filesystem::create_directory(folder);
        std::ofstream(folder / "status") << "Name:\tp\nUmask:\t0022\nUid:\t" << realUid << '\t' << effectiveUid << '\t'
                                         << effectiveUid << '\t' << effectiveUid << "\nGid:\t0\t0\t0\t0\n";
        return ::chown(folder.c_str(), owner, owner) == 0;
    }
    int Fd() const { return m_fd.Get(); }

private:
    std::filesystem::path m_root;
    Platform::UniqueFd m_fd;
};

TEST_F(FakeProc, TheRealUidDecidesAndAThirdAccountsEntryIsNotRead) {
    if (::geteuid() != 0) GTEST_SKIP() << "setting the owners of the entries needs root";
    struct Case {
        const char* what;
        std::uint32_t pid, realUid, effectiveUid, owner;
        bool ofNobody, ofRoot;
    };
    const Case cases[] = {
        {"nobody's own", 10, 65534, 65534, 65534, true, false},
        {"a set-uid-root program nobody started", 11, 65534, 0, 0, true, false},
        {"root's own", 12, 0, 0, 0, false, true},
        {"a non-dumpable process of nobody", 13, 65534, 65534, 0, true, false},
        {"root's process run set-uid to nobody", 14, 0, 65534, 0, false, true},
        {"a third account's", 15, 1000, 1000, 1000, false, false},
    };
    for (const Case& c : cases) ASSERT_TRUE(Add(c.pid, c.realUid, c.effectiveUid, c.owner)) << c.what;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ProcessOfAccount(Fd(), c.pid, 65534, false).has_value(), c.ofNobody);
        EXPECT_EQ(ProcessOfAccount(Fd(), c.pid, 0, false).has_value(), c.ofRoot);
    }
    EXPECT_FALSE(ProcessOfAccount(Fd(), 99, 0, false).has_value());  // ended

    // An entry of a third account is passed over on its owner alone: its status, even one
    // that claims the account, is not read, unless the host keeps set-id processes dumpable.
    ASSERT_TRUE(Add(16, 65534, 1000, 1000));
    EXPECT_FALSE(ProcessOfAccount(Fd(), 16, 65534, false).has_value());
    EXPECT_TRUE(ProcessOfAccount(Fd(), 16, 65534, true).has_value());
}

TEST(AccountProcesses, ThisProcessIsOfItsRealAccount) {
    const Platform::UniqueFd proc(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(proc);
    const auto self = static_cast<std::uint32_t>(::getpid());
    EXPECT_TRUE(ProcessOfAccount(proc.Get(), self, ::getuid(), Win32::SetIdProcessesDumpable()).has_value());
    EXPECT_FALSE(ProcessOfAccount(proc.Get(), self, ::getuid() + 1, Win32::SetIdProcessesDumpable()).has_value());
}

}  // namespace
