/*
 * Checks events that processes share by name through files in a folder, and the access lists that
 * are turned into file permissions. A NamedEvent joins the event if someone holds it and starts a
 * fresh one if nobody does, so the state lasts exactly as long as its holders. Tests across
 * processes start a PipedChild that opens the event and reports on its pipe. Each line read from
 * it also sets the order, since the child has done its step by then.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "ChildSupport.h"
#include "ESS/Exceptions.h"
#include "Platform/LinuxImpl/SecurityDescriptor.h"
#include "Platform/NamedEvent.h"
#include "Support/AssertionCatcher.h"
#include "Support/ThrownText.h"

namespace {

using Platform::NamedEvent;
using Testing::ThrownText;

mode_t ModeOf(std::initializer_list<Win32::ExplicitAccess> entries) {
    return Win32::SecurityDescriptor(Win32::AccessControlList(entries)).FileMode();
}

// Every entry differs only in rights, mode and account; the trustee is always given as a SID.
Win32::ExplicitAccess Entry(std::uint32_t mask, std::uint32_t mode, const Win32::Sid& sid) {
    return Win32::ExplicitAccess{mask, mode, 0, Win32::Trustee{Win32::c_trusteeIsSid, Win32::c_trusteeIsWellKnownGroup, sid}};
}

// Waiting on an event maps to read and changing it to write, and the execute bits are never set.
// Everyone with full access gives 0666, and a denied modify right takes the write bits away again,
// leaving 0444. The creator and the current user fill the owner bits, a group the group bits.
// LocalSystem corresponds to root, so it gains the owner bits only when the test runs as root.
TEST(SecurityDescriptor, AccessEntriesBecomeFilePermissions) {
    using namespace Win32;
    EXPECT_EQ(ModeOf({Entry(c_eventAllAccess, c_setAccess, Sid::Everyone())}), 0666u);
    EXPECT_EQ(ModeOf({Entry(c_eventAllAccess, c_setAccess, Sid::CreatorOwner())}), 0600u);
    EXPECT_EQ(ModeOf({Entry(c_eventAllAccess, c_setAccess, Sid::ForUser(::geteuid()))}), 0600u);
    EXPECT_EQ(ModeOf({Entry(c_eventAllAccess, c_grantAccess, Sid::ForGroup(5))}), 060u);
    EXPECT_EQ(ModeOf({Entry(c_synchronize, c_setAccess, Sid::Everyone())}), 0444u);
    EXPECT_EQ(ModeOf({Entry(c_genericAll, c_setAccess, Sid::Everyone()), Entry(c_eventModifyState, c_denyAccess, Sid::Everyone())}),
              0444u);
    EXPECT_EQ(ModeOf({Entry(c_eventAllAccess, c_revokeAccess, Sid::Everyone())}), 0u);
    EXPECT_EQ(ModeOf({Entry(c_eventAllAccess, c_setAccess, Sid::LocalSystem())}), ::geteuid() == 0 ? 0600u : 0u);
}

class SecurityDescriptorLimits : public testing::Test {
protected:
    Testing::AssertionCatcher m_catcher;
};

TEST_F(SecurityDescriptorLimits, AnEmptyListIsRefused) {
    EXPECT_EQ(m_catcher.Catch([] { Win32::AccessControlList acl({}); }), L"lx.size() > 0");
}

TEST(NamedEvent, NamesBecomeSafeFileNames) {
    const std::pair<std::wstring, std::string> cases[] = {
        {L"ObAppVelorinVmwareSrvInstance", "ObAppVelorinVmwareSrvInstance"},
        {L"a/b", "a%2Fb"},
        {L"../x", "%2E.%2Fx"},
        {L"x.y-z_1", "x.y-z_1"},
        {L"sp ace%", "sp%20ace%25"},
        {L"\u00e9", "%C3%A9"},
    };
    for (const auto& [name, stem] : cases) EXPECT_EQ(NamedEvent::FileStem(name), stem);
}

class NamedEventNames : public testing::Test {
protected:
    Testing::AssertionCatcher m_catcher;
    Testing::TempFolder m_dir;
};

TEST_F(NamedEventNames, EmptyNamesAndBackslashesAreRefused) {
    EXPECT_EQ(m_catcher.Catch([&] { NamedEvent e(L"", m_dir.Path()); }), L"!nameIn.empty()");
    EXPECT_EQ(m_catcher.Catch([&] { NamedEvent e(L"Global\\Name", m_dir.Path()); }), L"!boost::contains(nameIn, \"\\\\\")");
}

TEST(NamedEvent, OneProcessTwoObjectsShareTheEventAndItsState) {
    Testing::TempFolder dir;
    {
        NamedEvent first(L"Instance", dir.Path());
        NamedEvent second(L"Instance", dir.Path());
        NamedEvent other(L"Other", dir.Path());
        EXPECT_FALSE(first.AlreadyExisted());
        EXPECT_TRUE(second.AlreadyExisted());
        EXPECT_FALSE(other.AlreadyExisted());
        EXPECT_FALSE(first.Signaled());
        second.Signal();
        // Signalling twice is the same as once: the event stays signaled, and reading the state
        // through one object does not clear it for the other.
        second.Signal();
        EXPECT_TRUE(first.Signaled());
        EXPECT_TRUE(second.Signaled());
        EXPECT_FALSE(other.Signaled());
    }
    // Nobody holds it any more: the next opener gets a fresh event.
    NamedEvent again(L"Instance", dir.Path());
    // AlreadyExisted tells whether someone holds the event now, not whether it was ever made.
    EXPECT_FALSE(again.AlreadyExisted());
    EXPECT_FALSE(again.Signaled());

    struct stat st {};
    ASSERT_EQ(::stat((dir.Path() / "Instance.fifo").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((dir.Path() / "Instance.event").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(NamedEvent, TheDefaultFolderIsPrivateToTheAccount) {
    const std::filesystem::path folder = NamedEvent::DefaultFolder();
    struct stat st {};
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, ::geteuid());
    // Neither the group nor others may write to the folder, so no other ordinary account can plant
    // files in it.
    EXPECT_EQ(st.st_mode & 022, 0u);
    if (::geteuid() == 0) {
        EXPECT_EQ(folder, "/run/velorin-vdi");
    }

    // The default folder is shared with whatever else runs under this account, so the process id
    // keeps the name unique and the files are removed at the end.
    const std::wstring name = L"vdi-test-" + std::to_wstring(::getpid());
    {
        NamedEvent event(name);
        EXPECT_FALSE(event.AlreadyExisted());
        EXPECT_TRUE(std::filesystem::exists(folder / (Utils::WideToUtf8(name) + ".fifo")));
    }
    std::filesystem::remove(folder / (Utils::WideToUtf8(name) + ".fifo"));
    std::filesystem::remove(folder / (Utils::WideToUtf8(name) + ".event"));
}

TEST(NamedEvent, TwoProcessesMeetSignalAndLeaveNoStaleState) {
    Testing::TempFolder dir;
    const std::string folder = dir.Path().string();
    {
        Testing::PipedChild owner({"event-owner", folder, "Instance"});
        // The child has opened the event once this line arrives, so the object made next is
        // certain to be the second.
        ASSERT_EQ(owner.ReadLine(), "existed=0");
        {
            NamedEvent second(L"Instance", dir.Path());
            EXPECT_TRUE(second.AlreadyExisted());
            EXPECT_FALSE(second.Signaled());
            second.Signal();
            EXPECT_EQ(owner.ReadLine(), "signaled");
        }
        // The second object is gone, but the owner still holds the event, so a newcomer finds it
        // existing.
        Testing::PipedChild third({"event-open", folder, "Instance"});
        EXPECT_EQ(third.ReadLine(), "existed=1");
        // The owner dies without closing anything.
        owner.Kill();
    }
    NamedEvent fresh(L"Instance", dir.Path());
    // The event had been signaled and its owner was killed without any cleanup. A holder must
    // therefore stop counting when its process dies, or the old state would greet the next opener.
    EXPECT_FALSE(fresh.AlreadyExisted());
    EXPECT_FALSE(fresh.Signaled());
}

// The process that watched the signal has ended, but holder was open all the time, so a later
// opener still sees the event as signaled.
TEST(NamedEvent, TheStateLivesAsLongAsAnyHolder) {
    Testing::TempFolder dir;
    const std::string folder = dir.Path().string();
    NamedEvent holder(L"Instance", dir.Path());
    {
        Testing::PipedChild signaller({"event-owner", folder, "Instance"});
        ASSERT_EQ(signaller.ReadLine(), "existed=1");
        holder.Signal();
        ASSERT_EQ(signaller.ReadLine(), "signaled");
    }
    NamedEvent later(L"Instance", dir.Path());
    EXPECT_TRUE(later.AlreadyExisted());
    EXPECT_TRUE(later.Signaled());
}

TEST(NamedEvent, OddFilesInThePlaceOfTheEventAreRefused) {
    Testing::TempFolder dir;
    { std::ofstream(dir.File("Plain.fifo")) << "x"; }
    // A regular file in the place of the pipe is refused, not replaced.
    EXPECT_EQ(ThrownText([&] { NamedEvent e(L"Plain", dir.Path()); }), L"CreateEvent() failed: File exists");
    std::filesystem::create_symlink(dir.File("elsewhere"), dir.File("Linked.event"));
    EXPECT_EQ(ThrownText([&] { NamedEvent e(L"Linked", dir.Path()); }), L"CreateEvent() failed: Too many levels of symbolic links");
    // The link pointed to a file that does not exist; following it on creation would have made
    // that file.
    EXPECT_FALSE(std::filesystem::exists(dir.File("elsewhere")));
    EXPECT_EQ(ThrownText([&] { NamedEvent e(L"X", dir.Path() / "missing"); }), L"CreateEvent() failed: No such file or directory");
}

class NamedEventAccounts : public testing::Test {
protected:
    static constexpr uid_t c_nobody = 65534;
    void SetUp() override {
        // Only root can start a child under another account. A skip in SetUp also keeps the test
        // body from running.
        if (::geteuid() != 0) GTEST_SKIP() << "a second account needs root";
        // A folder every account may use, as /tmp.
        ASSERT_EQ(::chmod(m_dir.Path().c_str(), 01777), 0);
    }
    Testing::TempFolder m_dir;
};

TEST_F(NamedEventAccounts, AnotherAccountCanNeitherOpenNorSignal) {
    NamedEvent mine(L"Instance", m_dir.Path());
    // The folder is open to all accounts, so the refusal comes from the event's own files, which
    // only their owner may use.
    Testing::PipedChild stranger({"event-open", m_dir.Path().string(), "Instance"}, c_nobody);
    EXPECT_EQ(stranger.ReadLine(), "error:CreateEvent() failed: Permission denied");
    EXPECT_FALSE(mine.Signaled());
}

TEST_F(NamedEventAccounts, AnObjectOwnedByAnotherAccountIsNotOurs) {
    const std::string folder = m_dir.Path().string();
    {
        Testing::PipedChild stranger({"event-owner", folder, "Instance"}, c_nobody);
        ASSERT_EQ(stranger.ReadLine(), "existed=0");
        EXPECT_EQ(ThrownText([&] { NamedEvent e(L"Instance", m_dir.Path()); }), L"CreateEvent() failed: Permission denied");
    }
    // Even root does not take another account's object for its own.
    Testing::TempFolder own;
    { NamedEvent made(L"Instance", own.Path()); }
    ASSERT_EQ(::chown((own.Path() / "Instance.fifo").c_str(), c_nobody, c_nobody), 0);
    // Root may open the pipe whatever its permissions are, so only a check of the owner can cause
    // this refusal. Changing the owner of one of the event's files is enough.
    EXPECT_EQ(ThrownText([&] { NamedEvent e(L"Instance", own.Path()); }), L"CreateEvent() failed: Permission denied");
}

}  // namespace
