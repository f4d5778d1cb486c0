#include "VelorinVdi/Common/WsTranspClient.h"

#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VelorinVdi/Common/WsTranspSrv.h"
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

}  // namespace
