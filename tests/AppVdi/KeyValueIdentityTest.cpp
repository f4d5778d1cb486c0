/*
 * Covers how a connection gets its owner and how connections without one are logged.
 * KeyValueIdentity calls the lookup it was given and turns a failure into an empty id with a
 * reason. UnknownOwnerReport takes such reasons, writes one Warning per run of them with a count
 * at the end, and can also fetch a listing on another thread. Both take their dependencies as
 * functions, so the tests supply the lookup, the listing and the clock.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "AppVdi/WinService/KeyValueIdentity.h"
#include "ObLogV2/LogCapture.h"
#include "ObLogV2/ObLogLevelsV2.h"
#include "Support/Latch.h"

namespace {

using AppVdi::WinService::KeyValueIdentity;
using AppVdi::WinService::UnknownOwnerReport;

// The second address is the remote one; its port is what the test's lookup goes by.
ObWebSock::SockAddrInfo Addresses(int clientPort) {
    return {ObNet::HostAddr(ObNet::HostAddr::LoopbackV4, 10118),
            ObNet::HostAddr(ObNet::HostAddr::LoopbackV4, clientPort)};
}

// Ports 1..6: the lookup knows the odd ones and throws for the even ones; an unknown owner
// comes with the reason the caller will be told.
TEST(KeyValueIdentity, UnknownOwnersAndTheEmulationGiveTheEmptyIdAndWhy) {
    const std::wstring emulated = L"every second connection counts as of unknown owner (VelKeyValueEmulateBadLuid)";
    struct Case {
        bool emulate;
        std::vector<std::wstring> luids;
        std::vector<std::wstring> reasons;
        int lookups;
    };
    // Both cases expect the same ids, but the reasons and lookup counts differ: without the
    // emulation all six ports are looked up and three fail, with it ports 2, 4 and 6 never reach
    // the lookup.
    const Case cases[] = {
        {false,
         {L"1-1", L"", L"1-3", L"", L"1-5", L""},
         {L"", L"Can't find port", L"", L"Can't find port", L"", L"Can't find port"},
         6},
        // Every second connection is unknown without a lookup.
        {true, {L"1-1", L"", L"1-3", L"", L"1-5", L""}, {L"", emulated, L"", emulated, L"", emulated}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.emulate);
        int lookups = 0;
        KeyValueIdentity identity(
            [&lookups](const ObWebSock::SockAddrInfo& addr) {
                ++lookups;
                // The exception's text becomes the owner's reason word for word; OwnerOf itself
                // must not throw.
                if (addr.m_remote.port % 2 == 0) throw std::runtime_error("Can't find port");
                return L"1-" + std::to_wstring(addr.m_remote.port);
            },
            c.emulate);
        std::vector<std::wstring> luids;
        std::vector<std::wstring> reasons;
        for (int port = 1; port <= 6; ++port) {
            const AppVdi::WinService::KvOwner owner = identity.OwnerOf(Addresses(port));
            luids.push_back(owner.m_luid);
            reasons.push_back(owner.m_reason);
        }
        EXPECT_EQ(luids, c.luids);
        EXPECT_EQ(reasons, c.reasons);
        EXPECT_EQ(lookups, c.lookups);
        // An even call would get the emulation's reason in the second case, hiding the one about
        // missing addresses.
        const AppVdi::WinService::KvOwner none = identity.OwnerOf(std::nullopt);  // the 7th: odd
        EXPECT_EQ(none.m_luid, L"");
        EXPECT_EQ(none.m_reason, L"the connection's addresses cannot be read");
    }
}

TEST(KeyValueIdentity, TheListingRunsOffTheCallersThreadAtMostOncePerInterval) {
    LogTesting::CapturedRoot captured;
    ObLogV2::Log log(captured.R(), "KvSrv", ObLogV2::CtorMode::Unique, ObLogV2::ChildrenDetach::Forbid);
    log.SetLevel(ObLogV2::LevelToMask(7), true);
    captured.Clear();
    std::uint64_t nowMs = 0;
    std::atomic<int> listings{0};
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<bool> offThread{true};
    {
        // The inner scope matters: the destructor waits for the worker, so the counters and
        // captured lines are final when checked after it.
        UnknownOwnerReport report(
            log,
            [&](int port) {
                ++listings;
                if (std::this_thread::get_id() == caller) offThread = false;
                return L"TCP 127.0.0.1:" + std::to_wstring(port);
            },
            [&] { return nowMs; });
        // The clock reads 0 here and the listing must still run, so a time of 0 can't stand for
        // "just listed".
        report.Report(7001, 1000, L"Can't find port");
        nowMs = UnknownOwnerReport::c_listingIntervalMs - 1;
        // One millisecond short of the interval: this listing is dropped and not postponed, as
        // port 7002 never shows up in the log.
        report.Report(7002, 1000, L"Can't find port");
        nowMs = UnknownOwnerReport::c_listingIntervalMs;
        report.Report(7003, 1000, L"Can't find port");
    }  // waits for the worker
    EXPECT_EQ(listings, 2);
    EXPECT_TRUE(offThread);
    EXPECT_EQ(captured.Lines("Info"), (std::vector<std::string>{"R.KvSrv|NetStats for 7001:\n TCP 127.0.0.1:7001",
                                                                "R.KvSrv|NetStats for 7003:\n TCP 127.0.0.1:7003"}));
}

// Any account may open connections without a known owner in a loop: each account's run of them
// is one Warning with the first one's reason, and its count when the run ends (10 s quiet), or
// when the service goes; never an Error.
TEST(KeyValueIdentity, UnknownOwnersOfAnyAccountsAreOneWarningARunWithItsCountAndUids) {
    constexpr int c_connections = 50;
    LogTesting::CapturedRoot captured;
    ObLogV2::Log log(captured.R(), "KvSrv", ObLogV2::CtorMode::Unique, ObLogV2::ChildrenDetach::Forbid);
    log.SetLevel(ObLogV2::LevelToMask(7), true);
    captured.Clear();
    std::uint64_t nowMs = 0;
    const std::string first =
        "R.KvSrv|Warning|LUID is empty for port 7000 (uid 65534): Caller refused: a holder runs as uid 1000; further "
        "connections without a known owner are only counted";
    {
        // With no listing function the report only writes its warnings.
        UnknownOwnerReport report(log, nullptr, [&] { return nowMs; });
        // 50 rounds of two reports make 100. The first is logged in full, which leaves 2 * 50 - 1
        // = 99 to be counted. The clock moves only 100 ms a round, so no Flush finds the run
        // quiet.
        for (int i = 0; i < c_connections; ++i) {
            report.Report(7000 + i, 65534, i == 0 ? L"Caller refused: a holder runs as uid 1000" : L"Can't find port");
            report.Report(8000 + i, 0, L"Can't find port");
            nowMs += 100;
            report.Flush();
        }
        // Two accounts, one run: root's first refusal is counted too.
        EXPECT_EQ(captured.All(), std::vector<std::string>{first});
        // The run ends when it has been quiet.
        nowMs += 10000;
        // The run is closed by Flush, not by the clock alone; the last report is now 10100 ms old.
        report.Flush();
        EXPECT_EQ(captured.All(),
                  (std::vector<std::string>{first, "R.KvSrv|Warning|" + std::to_string(2 * c_connections - 1) +
                                                       " more connections without a known owner (2 uids)"}));
        captured.Clear();
        // 101 reports spread over 10.1 s stay one run, because it is the quiet since the last
        // report that counts and not the run's total length. Being a new run, it opens with a
        // Warning of its own.
        for (int i = 0; i < 101; ++i) {
            report.Report(9000, 65534, L"Can't find port");
            nowMs += 100;
            report.Flush();
        }
        EXPECT_EQ(captured.All(), std::vector<std::string>{
                                      "R.KvSrv|Warning|LUID is empty for port 9000 (uid 65534): Can't find port; "
                                      "further connections without a known owner are only counted"});
        captured.Clear();
    }
    // The destructor writes the pending count: 101 reports less the one logged in full. With a
    // single account the uid itself is named instead of the number of uids.
    EXPECT_EQ(captured.All(),
              std::vector<std::string>{"R.KvSrv|Warning|100 more connections without a known owner (uid 65534)"});
}

}  // namespace
