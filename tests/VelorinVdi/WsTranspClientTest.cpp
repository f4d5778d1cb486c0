#include "VelorinVdi/Common/WsTranspClient.h"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "VelorinVdi/Common/WsTranspSrv.h"
#include "VelorinVdi/Ws2VirtCh/FramesTaken.h"
#include "WsTranspHarness.h"

namespace {

using VelorinVdi::Common::PortSet;
using VelorinVdi::Common::WsTranspClient;
using VelorinVdi::Common::WsTranspSrv;
using namespace WsTranspTesting;

// A loopback port that nobody listens on (taken and given back).
int ClosedPort() {
    boost::asio::io_context context;
    boost::asio::ip::tcp::acceptor acceptor(context, {boost::asio::ip::make_address("127.0.0.1"), 0});
    return acceptor.local_endpoint().port();
}

// A client that breaks its thread on error, owned by that thread: the thread's stop destroys it.
class BreakingClient : public iCore::MsgObjectThreadOwned {
public:
    BreakingClient(ObLogV2::Log& log, int port, Journal& journal) : m_client(log, port, true) {
        m_sub = m_client.Subscribe([&journal](VelorinVdi::Common::IWsTransp::Event ev) {
            journal.Add("client " + boost::apply_visitor(EventText(), ev));
        });
    }

private:
    WsTranspClient m_client;
    Utils::NotificationHandle m_sub;
};

TEST(WsTranspClient, AFailedConnectionReportsTheErrorThenTheStateAndEndsItsThread) {
    Journal journal;
    LogTesting::CapturedRoot log;
    log.m_device->m_onWrite = [&journal](const std::wstring& line) { journal.Add("log " + Utils::WideToUtf8(line)); };
    const int port = ClosedPort();
    {
        iCore::ThreadRunnerFuncProfile profile(iCore::RunnerDestructor::Wait, "Breaking");
        profile.m_runTimeoutMs = 10000;
        iCore::ThreadRunnerFunc runner(profile, [&](iCore::MsgThread&) { new BreakingClient(log.R(), port, journal); });
    }  // returns once the client has stopped the thread
    const std::vector<std::string> events = journal.With("client ");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].rfind("client error Client error: ", 0), 0u) << events[0];
    EXPECT_EQ(events[0].find(" at /"), std::string::npos) << events[0];
    EXPECT_EQ(events[1], "client state 0");
    EXPECT_FALSE(journal.WaitFor("log going to break thread...").empty());
}

TEST(WsTranspClient, SendsOnlyWhileConnectedAndPassesTextsOnly) {
    Journal journal;
    TranspHost<WsTranspSrv> srv("srv", journal);
    srv.Make([](ObLogV2::Log& log) { return std::make_unique<WsTranspSrv>(log, PortSet{{0}}); });
    const std::string listen = journal.WaitFor("srv listen ");
    ASSERT_FALSE(listen.empty());
    const int port = std::stoi(listen.substr(11));

    TranspHost<WsTranspClient> app("app", journal);
    app.Make([port](ObLogV2::Log& log) {
        auto client = std::make_unique<WsTranspClient>(log, port, false);
        client->Send(L"too early");  // still connecting
        return client;
    });
    EXPECT_FALSE(journal.WaitFor("applog Sending in a wrong state").empty());
    ASSERT_EQ(journal.WaitFor("app state 1"), "app state 1");
    ASSERT_EQ(journal.WaitFor("srv state 1"), "srv state 1");
    EXPECT_TRUE(app.IsConnected());
    app.Send(L"now");
    EXPECT_EQ(journal.WaitFor("srv data"), "srv data now");
    srv.Send(L"back");
    EXPECT_EQ(journal.WaitFor("app data"), "app data back");
    EXPECT_EQ(journal.With("srv data").size(), 1u);

    srv.Destroy();  // the server goes: the client hears it and stays down
    EXPECT_EQ(journal.WaitFor("app state 0"), "app state 0");
    EXPECT_EQ(journal.With("app error").size(), 1u);
    EXPECT_FALSE(app.IsConnected());
}

// A service's user process tells the service, after a turn in which the texts it read reached
// another step of Ws2VirtCh::c_framesTakenStep, how many it has read and handed to its users:
// the counts rise a step or more at a time to the last whole step of the texts sent, with no
// word a turn in between. A client not asked to sends nothing of the kind.
TEST(WsTranspClient, AClientThatReportsTellsHowManyTextsItTookOn) {
    for (const bool reports : {true, false}) {
        SCOPED_TRACE(reports ? "reports" : "does not report");
        Journal journal;
        TranspHost<WsTranspSrv> srv("srv", journal);
        srv.Make([](ObLogV2::Log& log) { return std::make_unique<WsTranspSrv>(log, PortSet{{0}}); });
        const std::string listen = journal.WaitFor("srv listen ");
        ASSERT_FALSE(listen.empty());
        const int port = std::stoi(listen.substr(11));
        TranspHost<WsTranspClient> app("app", journal);
        app.Make([port, reports](ObLogV2::Log& log) {
            auto client = std::make_unique<WsTranspClient>(log, port, false);
            if (reports) client->ReportFramesTaken();
            return client;
        });
        ASSERT_EQ(journal.WaitFor("srv state 1"), "srv state 1");
        ASSERT_EQ(journal.WaitFor("app state 1"), "app state 1");
        constexpr std::uint64_t c_step = VelorinVdi::Ws2VirtCh::c_framesTakenStep;
        constexpr int c_texts = static_cast<int>(2 * c_step + 50);
        for (int i = 1; i <= c_texts; ++i) srv.Send(L"t" + std::to_wstring(i));
        ASSERT_EQ(journal.WaitFor("app data t" + std::to_string(c_texts)), "app data t" + std::to_string(c_texts));
        app.Send(L"after");  // behind any report of the texts read
        ASSERT_EQ(journal.WaitFor("srv data after"), "srv data after");
        srv.Destroy();  // first: the server reads no configuration for a client it loses
        std::vector<std::uint64_t> counts;
        for (const std::string& line : journal.With("srv data ")) {
            if (line == "srv data after") continue;
            const auto count = VelorinVdi::Ws2VirtCh::FramesTakenCount(line.substr(9));
            ASSERT_TRUE(count.has_value()) << line;
            counts.push_back(*count);
        }
        if (!reports) {
            EXPECT_TRUE(counts.empty());
            continue;
        }
        ASSERT_FALSE(counts.empty());
        EXPECT_GE(counts.front(), c_step);
        for (std::size_t i = 1; i < counts.size(); ++i) EXPECT_GE(counts[i], counts[i - 1] + c_step) << i;
        EXPECT_GE(counts.back(), 2 * c_step);
        EXPECT_LE(counts.back(), static_cast<std::uint64_t>(c_texts));
    }
}

// "<prefix><n> xxx...", 1000 bytes.
std::string Numbered(const std::string& prefix, int n) {
    std::string text = prefix + std::to_string(n) + " ";
    text.resize(1000, 'x');
    return text;
}

// The texts of a "refused" event line, "app refused <n>: <text>|<text>...: <reason>", when
// the line has the reason given (else none, and a failure).
std::vector<std::string> RefusedTexts(const std::string& line, const std::string& reasonStart) {
    const std::size_t countEnd = line.find(": ");
    const std::size_t textsAt = countEnd + 2;
    const std::size_t reasonAt = countEnd == std::string::npos ? countEnd : line.find(": ", textsAt);
    if (reasonAt == std::string::npos || line.compare(reasonAt + 2, reasonStart.size(), reasonStart) != 0) {
        ADD_FAILURE() << line.substr(0, 200);
        return {};
    }
    std::vector<std::string> texts;
    boost::split(texts, line.substr(textsAt, reasonAt - textsAt), boost::is_any_of("|"));
    EXPECT_EQ(line.substr(0, textsAt), "app refused " + std::to_string(texts.size()) + ": ");
    return texts;
}

// The server stops reading and is cut off while texts wait in the client's queue: the texts
// the client took and never wrote are refused to its users, in the order sent and each
// once, with the error, just before the error; those written into the sockets are lost with
// the server. A send that meets the failure before the client has heard of it comes back
// alone, after the error.
TEST(WsTranspClient, TextsACutConnectionDidNotWriteAreRefusedWithItsError) {
    Journal journal;
    TranspHost<WsTranspSrv> srv("srv", journal);
    srv.Make([](ObLogV2::Log& log) {
        auto server = std::make_unique<WsTranspSrv>(log, PortSet{{0}});
        server->HoldReceive(true);  // kept for the connection to come
        return server;
    });
    const std::string listen = journal.WaitFor("srv listen ");
    ASSERT_FALSE(listen.empty());
    const int port = std::stoi(listen.substr(11));
    TranspHost<WsTranspClient> app("app", journal);
    app.Make([port](ObLogV2::Log& log) { return std::make_unique<WsTranspClient>(log, port, false); });
    ASSERT_EQ(journal.WaitFor("app state 1"), "app state 1");
    ASSERT_EQ(journal.WaitFor("srv state 1"), "srv state 1");

    // Far more than the sockets between them hold (the server may read some before its hold
    // applies): batches go until the client's queue is reported full after the last one.
    std::vector<std::string> taken;
    auto lastBacklog = [&] {
        const std::vector<std::string> backlog = journal.With("app backlog ");
        return backlog.empty() ? std::string() : backlog.back();
    };
    for (int batch = 0; batch < 16 || (lastBacklog() != "app backlog 1" && batch < 32); ++batch) {
        app.On([&] {
            for (int i = 0; i < 256; ++i) {
                taken.push_back(Numbered("", static_cast<int>(taken.size())));
                app.Transp().SendUtf8(taken.back());
            }
        });
        app.On([] {});  // the events of the batch's writes are in
    }
    ASSERT_EQ(lastBacklog(), "app backlog 1");
    srv.Destroy();  // with texts unread: a reset
    // Sends go on until the client has heard of the cut; those it took count.
    const std::size_t numbered = taken.size();
    bool connected = true;
    for (int late = 0; connected && late < 100000; ++late) {
        app.On([&] {
            connected = app.Transp().IsConnected();
            if (connected) taken.push_back(Numbered("late ", late));
            app.Transp().SendUtf8(Numbered("late ", late));
        });
    }
    ASSERT_FALSE(connected);

    // A backlog reported full is reported drained when the connection fails.
    EXPECT_EQ(lastBacklog(), "app backlog 0");
    std::vector<std::string> events;
    for (const std::string& event : journal.With("app ")) {
        if (event.rfind("app backlog ", 0) != 0) events.push_back(event);
    }
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events[0], "app state 1");
    EXPECT_EQ(events[2].rfind("app error Client error: ", 0), 0u) << events[2].substr(0, 200);
    EXPECT_EQ(events[3], "app state 0");
    const std::string reason = "the connection to the peer failed before they were written: " +
                               events[2].substr(std::string("app error ").size());
    std::vector<std::string> refused = RefusedTexts(events[1], reason);
    for (std::size_t i = 4; i < events.size(); ++i) {
        const std::vector<std::string> alone = RefusedTexts(events[i], reason);
        EXPECT_EQ(alone.size(), 1u);
        refused.insert(refused.end(), alone.begin(), alone.end());
    }
    // The last ones taken, each once, in order: the late ones all, and numbered ones too.
    ASSERT_GT(refused.size(), taken.size() - numbered);
    ASSERT_LE(refused.size(), taken.size());
    const std::size_t first = taken.size() - refused.size();
    for (std::size_t i = 0; i < refused.size(); ++i) {
        ASSERT_EQ(refused[i].substr(0, 12), taken[first + i].substr(0, 12)) << i;
        EXPECT_EQ(refused[i], taken[first + i]) << i;
    }
}

}  // namespace
