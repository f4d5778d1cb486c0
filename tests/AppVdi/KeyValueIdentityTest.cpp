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

ObWebSock::SockAddrInfo Addresses(int clientPort) {
    return {ObNet::HostAddr(ObNet::HostAddr::LoopbackV4, 10118),
            ObNet::HostAddr(ObNet::HostAddr::LoopbackV4, clientPort)};
}

// Ports 1..6: the lookup knows the odd ones and throws for the even ones.
TEST(KeyValueIdentity, UnknownOwnersAndTheEmulationGiveTheEmptyId) {
    struct Case {
        bool emulate;
        std::vector<std::wstring> luids;
        int lookups;
    };
    const Case cases[] = {
        {false, {L"1-1", L"", L"1-3", L"", L"1-5", L""}, 6},
        // Every second connection is unknown without a lookup.
        {true, {L"1-1", L"", L"1-3", L"", L"1-5", L""}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.emulate);
        int lookups = 0;
        KeyValueIdentity identity(
            [&lookups](const ObWebSock::SockAddrInfo& addr) {
                ++lookups;
                if (addr.m_remote.port % 2 == 0) throw std::runtime_error("Can't find port");
                return L"1-" + std::to_wstring(addr.m_remote.port);
            },
            c.emulate);
        std::vector<std::wstring> luids;
        for (int port = 1; port <= 6; ++port) luids.push_back(identity.LuidFor(Addresses(port)));
        EXPECT_EQ(luids, c.luids);
        EXPECT_EQ(lookups, c.lookups);
        EXPECT_EQ(identity.LuidFor(std::nullopt), L"");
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
        UnknownOwnerReport report(
            log,
            [&](int port) {
                ++listings;
                if (std::this_thread::get_id() == caller) offThread = false;
                return L"TCP 127.0.0.1:" + std::to_wstring(port);
            },
            [&] { return nowMs; });
        report.Report(7001);
        nowMs = UnknownOwnerReport::c_listingIntervalMs - 1;
        report.Report(7002);
        nowMs = UnknownOwnerReport::c_listingIntervalMs;
        report.Report(7003);
    }  // waits for the worker
    EXPECT_EQ(listings, 2);
    EXPECT_TRUE(offThread);
    EXPECT_EQ(captured.Lines("Error"),
              (std::vector<std::string>{"R.KvSrv|LUID is empty for port 7001", "R.KvSrv|LUID is empty for port 7002",
                                        "R.KvSrv|LUID is empty for port 7003"}));
    EXPECT_EQ(captured.Lines("Info"), (std::vector<std::string>{"R.KvSrv|NetStats for 7001:\n TCP 127.0.0.1:7001",
                                                                "R.KvSrv|NetStats for 7003:\n TCP 127.0.0.1:7003"}));

    // Outside debug mode there is no listing at all.
    captured.Clear();
    UnknownOwnerReport quiet(log, nullptr, [] { return std::uint64_t(0); });
    quiet.Report(7004);
    EXPECT_EQ(captured.All(), std::vector<std::string>{"R.KvSrv|Error|LUID is empty for port 7004"});
}

}  // namespace
