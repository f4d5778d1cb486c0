#include "VelorinVdi/Common/WsTranspSrv.h"

#include <unistd.h>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/function.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "ObLogV2/FailureRunLines.h"
#include "ObWebSock/WebSockOptions.h"
#include "ObWebSock/WebSockSrvOptions.h"
#include "Support/Latch.h"
#include "VelorinVdi/Common/WsTranspClient.h"
#include "WsTranspHarness.h"

namespace {

using VelorinVdi::Common::PortSet;
using VelorinVdi::Common::WsTranspClient;
using VelorinVdi::Common::WsTranspSrv;
using namespace WsTranspTesting;

// A loopback port that stays taken while the object lives.
class TakenPort {
public:
    TakenPort() : m_acceptor(m_context, {boost::asio::ip::make_address("127.0.0.1"), 0}) {}
    int Port() const { return m_acceptor.local_endpoint().port(); }

private:
    boost::asio::io_context m_context;
    boost::asio::ip::tcp::acceptor m_acceptor;
};

// The reasons the server gives for the texts a lost client never got.
const std::string c_mayNotHaveRead =
    "the connection to the peer failed after they were written, and the peer may not have handled them: Client error: ";
const std::string c_notWrittenBufferFull =
    "the connection to the peer failed before they were written and the buffer of 1048576 bytes";

int PortOf(const std::string& listenLine) { return listenLine.empty() ? -1 : std::stoi(listenLine.substr(11)); }

// The bridge's server ("srv") and desktop applications played by our client ("app1", ...).
class WsTranspSrvTest : public testing::Test {
protected:
    // Returns the port it listens on (-1 when it did not).
    int StartServer(const PortSet& ports, int windowMs) {
        m_srv.Make([ports, windowMs](ObLogV2::Log& log) {
            auto srv = std::make_unique<WsTranspSrv>(log, ports);
            srv->SetReconnWindowSource([windowMs] { return windowMs; });
            return srv;
        });
        return PortOf(m_journal.WaitFor("srv listen "));
    }

    TranspHost<WsTranspClient>& App(std::size_t index) {
        while (m_apps.size() <= index)
            m_apps.push_back(std::make_unique<TranspHost<WsTranspClient>>("app" + std::to_string(m_apps.size() + 1), m_journal));
        return *m_apps[index];
    }

    // App index connects; true once both sides report it connected.
    bool Connect(std::size_t index, int port, std::size_t nthServerState = 0) {
        App(index).Make([port](ObLogV2::Log& log) { return std::make_unique<WsTranspClient>(log, port, false); });
        const std::string name = "app" + std::to_string(index + 1);
        return m_journal.WaitFor(name + " state 1") == name + " state 1" &&
               m_journal.WaitFor("srv state 1", nthServerState) == "srv state 1";
    }

    // Numbered texts of 1000 bytes ("<n> xxx...") from the server to a client that stopped
    // reading: far more than the sockets between them hold (the reader's buffer does not
    // grow while nothing is read), so texts wait in the server's queue.
    static constexpr int c_textsToAStoppedReader = 4096;
    void SendToAStoppedReader() {
        for (int sent = 0; sent < c_textsToAStoppedReader; sent += 256) {
            m_srv.On([this, sent] {
                for (int i = 0; i < 256; ++i) m_srv.Transp().SendUtf8(Numbered(sent + i));
            });
        }
    }

    static std::string Numbered(int n) {
        std::string text = std::to_string(n) + " ";
        text.resize(1000, 'x');
        return text;
    }

    // The texts of the server's "refused" events, in order; each line "srv refused <n>:
    // <text>|<text>...: <reason>" must have one of the reasons given, in their order.
    std::vector<std::string> RefusedTexts(const std::vector<std::string>& reasonStarts) {
        std::vector<std::string> all;
        std::size_t reason = 0;
        for (const std::string& line : m_journal.With("srv refused ")) {
            const std::size_t textsAt = line.find(": ") + 2;
            const std::size_t reasonAt = line.find(": ", textsAt);
            if (reasonAt == std::string::npos) {
                ADD_FAILURE() << line.substr(0, 200);
                continue;
            }
            std::vector<std::string> texts;
            boost::split(texts, line.substr(textsAt, reasonAt - textsAt), boost::is_any_of("|"));
            EXPECT_EQ(line.substr(0, textsAt), "srv refused " + std::to_string(texts.size()) + ": ");
            while (reason < reasonStarts.size() &&
                   line.compare(reasonAt + 2, reasonStarts[reason].size(), reasonStarts[reason]) != 0) {
                ++reason;
            }
            EXPECT_LT(reason, reasonStarts.size()) << line.substr(reasonAt);
            all.insert(all.end(), texts.begin(), texts.end());
        }
        return all;
    }

    // Texts are the last ones sent, in order, each once, and at least one.
    static void ExpectTheLastSent(const std::vector<std::string>& texts) {
        ASSERT_FALSE(texts.empty());
        const int first = c_textsToAStoppedReader - static_cast<int>(texts.size());
        for (std::size_t i = 0; i < texts.size(); ++i) {
            ASSERT_EQ(texts[i].substr(0, 12), Numbered(first + static_cast<int>(i)).substr(0, 12)) << i;
            EXPECT_EQ(texts[i], Numbered(first + static_cast<int>(i))) << i;
        }
    }

    // The server's client drops (the application's end goes away); true once the server has seen it.
    bool Drop(std::size_t index, std::size_t nthError = 0) {
        App(index).Destroy();
        return !m_journal.WaitFor("srvlog Client error: ", nthError).empty();
    }

    Journal m_journal;
    TranspHost<WsTranspSrv> m_srv{"srv", m_journal};
    std::vector<std::unique_ptr<TranspHost<WsTranspClient>>> m_apps;
};

TEST_F(WsTranspSrvTest, ATakenPortIsSkippedForTheNextWithoutAnError) {
    TakenPort taken;
    const int port = StartServer(PortSet{{taken.Port(), 0}}, 5000);
    ASSERT_GT(port, 0);
    EXPECT_NE(port, taken.Port());
    EXPECT_TRUE(m_journal.With("srv error").empty());
    ASSERT_TRUE(Connect(0, port));
    App(0).Send(L"hi");
    EXPECT_EQ(m_journal.WaitFor("srv data"), "srv data hi");
    m_srv.Send(L"yo");
    EXPECT_EQ(m_journal.WaitFor("app1 data"), "app1 data yo");
}

TEST_F(WsTranspSrvTest, TheOnlyPortTakenIsAServerErrorWithoutListening) {
    TakenPort taken;
    m_srv.Make([&taken](ObLogV2::Log& log) { return std::make_unique<WsTranspSrv>(log, PortSet{{taken.Port()}}); });
    const std::string error = m_journal.WaitFor("srv error");
    EXPECT_EQ(error.rfind("srv error Server error: AddressInUseError '", 0), 0u) << error;
    EXPECT_EQ(error.find(" at /"), std::string::npos) << error;  // no library source location
    EXPECT_TRUE(m_journal.With("srv listen").empty());
    EXPECT_TRUE(m_journal.With("srv state").empty());  // a listener's error comes alone
    EXPECT_FALSE(m_srv.IsConnected());
}

TEST_F(WsTranspSrvTest, ADropInsideTheWindowIsHiddenAndTheTextsArriveInOrder) {
    const int port = StartServer(PortSet{{0}}, 10000);
    ASSERT_TRUE(Connect(0, port));
    ASSERT_TRUE(Drop(0));
    EXPECT_TRUE(m_srv.IsConnected());
    m_srv.Send(L"one");
    m_srv.Send(L"two\U0001F600");
    m_srv.SendUtf8("caf\xC3\xA9\xF0\x9F\x98\x80");  // as the leg sends: counted alike
    EXPECT_FALSE(m_journal.WaitFor("srvlog send is buffered, chars 3, total 1").empty());
    EXPECT_FALSE(m_journal.WaitFor("srvlog send is buffered, chars 5, total 2").empty());  // UTF-16 units
    EXPECT_FALSE(m_journal.WaitFor("srvlog send is buffered, chars 6, total 3").empty());
    App(1).Make([port](ObLogV2::Log& log) { return std::make_unique<WsTranspClient>(log, port, false); });
    EXPECT_EQ(m_journal.WaitFor("app2 data", 2), "app2 data caf\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(m_journal.With("app2 data"), (std::vector<std::string>{"app2 data one", "app2 data two\xF0\x9F\x98\x80",
                                                                     "app2 data caf\xC3\xA9\xF0\x9F\x98\x80"}));
    EXPECT_FALSE(m_journal.WaitFor("srvlog reconnected").empty());
    EXPECT_EQ(m_journal.WaitFor("srv resumed"), "srv resumed 0");
    m_srv.Send(L"three");  // straight through once the window is over
    EXPECT_EQ(m_journal.WaitFor("app2 data", 3), "app2 data three");
    EXPECT_EQ(m_journal.With("srv state"), std::vector<std::string>{"srv state 1"});
    EXPECT_TRUE(m_journal.With("srv error").empty());
}

// The bridge ends the connection while a window holds texts: they are refused with its
// reason, never dropped.
TEST_F(WsTranspSrvTest, EndingTheConnectionInsideAWindowRefusesTheHeldTexts) {
    const int port = StartServer(PortSet{{0}}, 60000);
    ASSERT_TRUE(Connect(0, port));
    ASSERT_TRUE(Drop(0));
    m_srv.Send(L"held");
    m_srv.Send(L"too");
    EXPECT_FALSE(m_journal.WaitFor("srvlog send is buffered, chars 3, total 2").empty());
    m_srv.On([this] { m_srv.Transp().EndConnection("exit requested"); });
    EXPECT_EQ(m_journal.WaitFor("srv state 0"), "srv state 0");
    const std::vector<std::string> events = m_journal.With("srv ");  // listen, state 1, ...
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[2], "srv refused 2: held|too: the peer's connection was ended before they were sent: exit requested");
    EXPECT_FALSE(m_srv.IsConnected());
}

TEST_F(WsTranspSrvTest, AWindowWithoutAClientEndsWithTheClientErrorAndRefusesTheTexts) {
    const int port = StartServer(PortSet{{0}}, 200);
    ASSERT_TRUE(Connect(0, port));
    ASSERT_TRUE(Drop(0));
    m_srv.Send(L"lost");
    EXPECT_EQ(m_journal.WaitFor("srv state 0"), "srv state 0");
    const std::vector<std::string> events = m_journal.With("srv ");  // listen, state 1, ...
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[2].rfind("srv refused 1: lost: the peer did not connect again in time: Client error: ClosedError '",
                              0),
              0u)
        << events[2];
    EXPECT_EQ(events[3].rfind("srv error Client error: ClosedError '", 0), 0u) << events[3];
    EXPECT_EQ(events[4], "srv state 0");
    EXPECT_FALSE(m_journal.WaitFor("srvlog Reconnection timeout").empty());
    EXPECT_FALSE(m_srv.IsConnected());
    m_srv.Send(L"dropped");
    EXPECT_FALSE(m_journal.WaitFor("srvlog Sending in a wrong state").empty());

    ASSERT_TRUE(Connect(1, port, 1));
    m_srv.Send(L"fresh");
    EXPECT_EQ(m_journal.WaitFor("app2 data"), "app2 data fresh");  // neither "lost" nor "dropped"
    EXPECT_EQ(m_journal.With("app2 data").size(), 1u);
}

// A returning client that fails before its resumption has run: the texts held stay, the
// window goes on unseen by the users, and the next client gets each of them once, in order.
TEST_F(WsTranspSrvTest, AReturningClientLostBeforeItsResumptionKeepsTheWindow) {
    const int port = StartServer(PortSet{{0}}, 60000);
    ASSERT_TRUE(Connect(0, port));
    ASSERT_TRUE(Drop(0));
    m_srv.Send(L"one");
    m_srv.Send(L"two");
    boost::function<void()> resume;
    m_srv.On([this, &resume] {
        m_srv.Transp().SetReconnectedHold([this, &resume](const boost::function<void()>& fn) {
            resume = fn;
            m_journal.Add("test resumption held");
        });
    });
    App(1).Make([port](ObLogV2::Log& log) { return std::make_unique<WsTranspClient>(log, port, false); });
    ASSERT_EQ(m_journal.WaitFor("test resumption held"), "test resumption held");
    m_srv.Send(L"three");  // still the window's
    ASSERT_TRUE(Drop(1, 1));
    m_srv.On([&resume] { resume(); });
    EXPECT_TRUE(m_srv.IsConnected());
    m_srv.Send(L"four");
    EXPECT_FALSE(m_journal.WaitFor("srvlog send is buffered, chars 4, total 4").empty());

    App(2).Make([port](ObLogV2::Log& log) { return std::make_unique<WsTranspClient>(log, port, false); });
    EXPECT_EQ(m_journal.WaitFor("srv resumed"), "srv resumed 0");
    m_srv.Send(L"after");
    EXPECT_EQ(m_journal.WaitFor("app3 data", 4), "app3 data after");
    EXPECT_EQ(m_journal.With("app3 data"), (std::vector<std::string>{"app3 data one", "app3 data two", "app3 data three",
                                                                     "app3 data four", "app3 data after"}));
    EXPECT_TRUE(m_journal.With("app2 data").empty());
    EXPECT_EQ(m_journal.With("srvlog reconnected").size(), 1u);
    EXPECT_EQ(m_journal.With("srv state"), std::vector<std::string>{"srv state 1"});
    EXPECT_TRUE(m_journal.With("srv error").empty());
    EXPECT_TRUE(m_journal.With("srv refused").empty());
}

// A client that dies with texts queued for it: those its connection had not written go to
// the next client first, in order and once each, as far as the reconnect buffer holds them;
// the rest are refused to the users. The texts sent meanwhile follow. Those written whole
// that it had not answered are refused first, as it may not have handled them.
TEST_F(WsTranspSrvTest, TextsALostClientDidNotTakeGoFirstToTheNextOne) {
    const int port = StartServer(PortSet{{0}}, 60000);
    ASSERT_TRUE(Connect(0, port));
    App(0).On([this] { App(0).Transp().HoldReceive(true); });
    SendToAStoppedReader();
    ASSERT_TRUE(Drop(0));  // closed with texts unread: a reset, as for a killed process
    m_srv.SendUtf8("meanwhile");
    App(1).Make([port](ObLogV2::Log& log) { return std::make_unique<WsTranspClient>(log, port, false); });
    EXPECT_EQ(m_journal.WaitFor("srv resumed"), "srv resumed 0");
    m_srv.SendUtf8("after");
    ASSERT_EQ(m_journal.WaitFor("app2 data after"), "app2 data after");
    std::vector<std::string> got;
    for (const std::string& line : m_journal.With("app2 data ")) got.push_back(line.substr(10));
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(got[got.size() - 2], "meanwhile");
    got.resize(got.size() - 2);
    const std::vector<std::string> refused = RefusedTexts({c_mayNotHaveRead, c_notWrittenBufferFull});
    const std::vector<std::string> lines = m_journal.With("srv refused ");
    ASSERT_FALSE(lines.empty());
    ASSERT_NE(lines[0].find(c_mayNotHaveRead), std::string::npos) << "the sockets between held some";
    const auto unread = static_cast<std::ptrdiff_t>(std::stoul(lines[0].substr(12)));
    EXPECT_FALSE(got.empty());
    // Unread, then not written: taken by the next client, then refused.
    std::vector<std::string> all(refused.begin(), refused.begin() + unread);
    all.insert(all.end(), got.begin(), got.end());
    all.insert(all.end(), refused.begin() + unread, refused.end());
    ExpectTheLastSent(all);
    EXPECT_EQ(m_journal.With("srv state"), std::vector<std::string>{"srv state 1"});
}

// A text is out of the server's hands once its client's socket has written it, or once it
// has come back refused: a stopped reader holds texts in the server's queue, which leave as
// it reads on; a client lost with texts queued hands them all back.
TEST_F(WsTranspSrvTest, TextsCountAsOutOnceWrittenOrHandedBack) {
    const int port = StartServer(PortSet{{0}}, 0);
    m_srv.On([this] {
        m_srv.Transp().WatchTextsOut([this] { m_journal.Add("srv out " + std::to_string(m_srv.Transp().TextsOut())); });
    });
    ASSERT_TRUE(Connect(0, port));
    const auto counts = [this] {
        std::pair<std::uint64_t, std::uint64_t> takenOut;
        m_srv.On([this, &takenOut] { takenOut = {m_srv.Transp().TextsTaken(), m_srv.Transp().TextsOut()}; });
        return takenOut;
    };
    App(0).On([this] { App(0).Transp().HoldReceive(true); });
    SendToAStoppedReader();
    auto [taken, out] = counts();
    EXPECT_EQ(taken, std::uint64_t{c_textsToAStoppedReader});
    EXPECT_LT(out, taken) << "the sockets between hold fewer than all";
    App(0).On([this] { App(0).Transp().HoldReceive(false); });
    const std::string all = "srv out " + std::to_string(c_textsToAStoppedReader);
    EXPECT_EQ(m_journal.WaitFor(all), all);

    App(0).On([this] { App(0).Transp().HoldReceive(true); });
    SendToAStoppedReader();
    std::tie(taken, out) = counts();
    EXPECT_LT(out, taken);
    ASSERT_TRUE(Drop(0));
    EXPECT_EQ(m_journal.WaitFor("srv state 0"), "srv state 0");
    std::tie(taken, out) = counts();
    EXPECT_EQ(taken, 2u * c_textsToAStoppedReader);
    EXPECT_EQ(out, taken);
}

// Without a window they are all refused to the users, in order, with the reason, before
// the error.
TEST_F(WsTranspSrvTest, TextsALostClientDidNotTakeAreRefusedWithoutAWindow) {
    const int port = StartServer(PortSet{{0}}, 0);
    ASSERT_TRUE(Connect(0, port));
    App(0).On([this] { App(0).Transp().HoldReceive(true); });
    SendToAStoppedReader();
    ASSERT_TRUE(Drop(0));
    EXPECT_EQ(m_journal.WaitFor("srv state 0"), "srv state 0");
    ExpectTheLastSent(RefusedTexts({c_mayNotHaveRead, "the connection to the peer failed before they were written: Client error: "}));
    const std::vector<std::string> events = m_journal.With("srv ");
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[events.size() - 3].rfind("srv refused ", 0), 0u);
    EXPECT_EQ(events[events.size() - 2].rfind("srv error Client error: ", 0), 0u);
}

// A text sent after the client is lost but before the users have heard of it (here by a user
// that answers the first refusal) finds the transport still connected, and is refused behind
// the loss with its reason, never dropped.
TEST_F(WsTranspSrvTest, ASendBeforeTheUsersHeardOfTheLossIsRefusedBehindIt) {
    const int port = StartServer(PortSet{{0}}, 0);
    ASSERT_TRUE(Connect(0, port));
    App(0).On([this] { App(0).Transp().HoldReceive(true); });
    SendToAStoppedReader();
    Utils::NotificationHandle sub;
    bool answered = false;
    bool connectedThen = false;
    m_srv.On([&] {
        sub = m_srv.Transp().Subscribe([&](const VelorinVdi::Common::IWsTransp::Event& ev) {
            if (answered || boost::get<VelorinVdi::Common::IWsTransp::EvRefused>(&ev) == nullptr) return;
            answered = true;
            connectedThen = m_srv.Transp().IsConnected();
            m_srv.Transp().SendUtf8("in the gap");
        });
    });
    ASSERT_TRUE(Drop(0));
    const std::string gap = m_journal.WaitFor("srv refused 1: in the gap: ");
    EXPECT_EQ(gap.rfind("srv refused 1: in the gap: the connection to the peer failed: Client error: ", 0), 0u) << gap;
    m_srv.On([&] { sub.Reset(); });
    EXPECT_TRUE(connectedThen);
    const std::vector<std::string> events = m_journal.With("srv ");
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[events.size() - 2], "srv state 0");
    EXPECT_EQ(events.back(), gap);
    EXPECT_TRUE(m_journal.With("srvlog Sending in a wrong state").empty());
}

// The users decide how often they send: sends without a client cost the log one line and
// the run's count, not a line each.
TEST_F(WsTranspSrvTest, SendsWithoutAClientAreOneRunInTheLog) {
    constexpr int c_burst = 1000;
    const int port = StartServer(PortSet{{0}}, 0);
    for (int i = 0; i < c_burst; ++i) m_srv.Send(L"nobody");
    ASSERT_TRUE(Connect(0, port));
    m_srv.Send(L"fresh");  // ends the run
    EXPECT_EQ(m_journal.WaitFor("app1 data"), "app1 data fresh");
    const std::vector<std::string> lines = m_journal.With("srvlog Sending in a wrong state");
    ASSERT_GE(lines.size(), 2u);
    // One more a second at most while the run goes on: a slow build takes a few.
    EXPECT_LE(lines.size(), 10u);
    EXPECT_EQ(lines.front(), "srvlog Sending in a wrong state");
    EXPECT_NE(lines.back().find("more since the last line"), std::string::npos) << lines.back();
    EXPECT_EQ(LogTesting::FailuresIn(lines, "Sending in a wrong state"), static_cast<std::uint64_t>(c_burst));
}

TEST_F(WsTranspSrvTest, WindowZeroReportsTheDropAtOnce) {
    const int port = StartServer(PortSet{{0}}, 0);
    ASSERT_TRUE(Connect(0, port));
    ASSERT_TRUE(Drop(0));
    EXPECT_EQ(m_journal.WaitFor("srv state 0"), "srv state 0");
    const std::vector<std::string> events = m_journal.With("srv ");  // listen, state 1, ...
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[2].rfind("srv error Client error: ", 0), 0u) << events[2];
    EXPECT_FALSE(m_srv.IsConnected());
    EXPECT_TRUE(m_journal.With("srvlog send is buffered").empty());
}

TEST_F(WsTranspSrvTest, TheNewestClientReplacesTheConnectedOne) {
    const int port = StartServer(PortSet{{0}}, 5000);
    ASSERT_TRUE(Connect(0, port));
    ASSERT_TRUE(Connect(1, port, 1));
    EXPECT_FALSE(m_journal.WaitFor("srvlog Overlapping connection!").empty());
    EXPECT_EQ(m_journal.With("srv state"), (std::vector<std::string>{"srv state 1", "srv state 0", "srv state 1"}));
    EXPECT_EQ(m_journal.WaitFor("app1 state 0"), "app1 state 0");  // the server closed the older one
    m_srv.Send(L"to the newest");
    EXPECT_EQ(m_journal.WaitFor("app2 data"), "app2 data to the newest");
    EXPECT_TRUE(m_journal.With("app1 data").empty());
}

TEST_F(WsTranspSrvTest, APeerOfAnotherOrAnUnknownOwnerIsRefusedAndReplacesNobody) {
    const int port = StartServer(PortSet{{0}}, 5000);
    ASSERT_TRUE(Connect(0, port));  // through the real owner lookup
    struct Case {
        std::optional<std::uint32_t> peerUid;
        std::uint32_t ownUid;
        std::string warning;
    };
    const std::vector<Case> cases = {
        {std::nullopt, geteuid(), "its owner is unknown"},
        {std::nullopt, 0, "its owner is unknown"},
        {1001, 1000, "it belongs to uid 1001, we serve uid 1000"},
        {65534, 0, "it belongs to uid 65534, we serve uid 0"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].warning);
        const Case c = cases[i];
        m_srv.On([this, c] {
            m_srv.Transp().SetPeerUidLookup([c](const ObWebSock::SockAddrInfo&) { return c.peerUid; }, c.ownUid);
        });
        App(i + 1).Make([port](ObLogV2::Log& log) { return std::make_unique<WsTranspClient>(log, port, false); });
        const std::string name = "app" + std::to_string(i + 2);
        EXPECT_EQ(m_journal.WaitFor(name + " state 0"), name + " state 0");  // closed by the server
    }
    // One line a run of each kind (the others counted), whoever knocks.
    const std::vector<std::string> refused = m_journal.With("srvlog Connection from ");
    ASSERT_EQ(refused.size(), 2u);
    EXPECT_NE(refused[0].find(cases[0].warning), std::string::npos) << refused[0];
    EXPECT_NE(refused[1].find(cases[2].warning), std::string::npos) << refused[1];
    EXPECT_EQ(m_journal.With("srv state"), std::vector<std::string>{"srv state 1"});
    m_srv.Send(L"still yours");
    EXPECT_EQ(m_journal.WaitFor("app1 data"), "app1 data still yours");
}

// A peer check that ends only when the test lets it: "test check started" in the journal,
// then our own account once released, an unknown owner when the release does not come.
class HeldCheck {
public:
    explicit HeldCheck(Journal& journal) : m_journal(journal) {}
    ~HeldCheck() { Release(); }  // a check thread never waits past the test

    VelorinVdi::Common::PeerUidLookup Lookup() {
        return [state = m_state, journal = &m_journal](const ObWebSock::SockAddrInfo&) -> std::optional<std::uint32_t> {
            journal->Add("test check started");
            if (!state->Wait(2 * Journal::c_patience)) return std::nullopt;
            return geteuid();
        };
    }
    void Release() { m_state->Open(); }
    bool Released() const { return m_state->IsOpen(); }

private:
    Journal& m_journal;
    std::shared_ptr<Testing::Latch> m_state = std::make_shared<Testing::Latch>();
};

// A connection that sends from its first moment while its peer's check is slow: the server's
// thread stays free meanwhile, nothing reaches the users before the verdict, and once the peer
// has passed every text arrives, in order, behind the connected state.
TEST_F(WsTranspSrvTest, TheFirstTextsSentDuringASlowPeerCheckAllArriveInOrderOnceItPasses) {
    constexpr int c_early = 300;
    const int port = StartServer(PortSet{{0}}, 5000);
    HeldCheck check(m_journal);
    m_srv.On([this, &check] { m_srv.Transp().SetPeerUidLookup(check.Lookup()); });
    App(0).Make([port](ObLogV2::Log& log) { return std::make_unique<WsTranspClient>(log, port, false); });
    ASSERT_EQ(m_journal.WaitFor("app1 state 1"), "app1 state 1");
    ASSERT_EQ(m_journal.WaitFor("test check started"), "test check started");
    std::vector<std::string> sent;
    for (int i = 0; i < c_early; ++i) sent.push_back("early " + std::to_string(i));
    App(0).On([this, &sent] {
        for (const std::string& text : sent) App(0).Transp().SendUtf8(text);
    });

    // The server's thread answers while the check is held (asked from another thread, so that
    // a server stuck in its check fails this instead of hanging the test).
    auto ping = std::async(std::launch::async, [this] { m_srv.On([this] { m_journal.Add("test server free"); }); });
    EXPECT_EQ(m_journal.WaitFor("test server free"), "test server free");
    EXPECT_FALSE(check.Released());
    EXPECT_TRUE(m_journal.With("srv state").empty());
    EXPECT_TRUE(m_journal.With("srv data").empty());

    check.Release();
    EXPECT_EQ(m_journal.WaitFor("srv data", c_early - 1), "srv data " + sent.back());
    ping.wait();
    std::vector<std::string> events = m_journal.With("srv ");
    ASSERT_EQ(events.size(), 2u + c_early);
    EXPECT_EQ(events[0].rfind("srv listen ", 0), 0u);
    EXPECT_EQ(events[1], "srv state 1");
    for (int i = 0; i < c_early; ++i) EXPECT_EQ(events[2 + i], "srv data " + sent[i]);
    App(0).SendUtf8("after");
    EXPECT_EQ(m_journal.WaitFor("srv data after"), "srv data after");
    m_srv.Send(L"back");
    EXPECT_EQ(m_journal.WaitFor("app1 data"), "app1 data back");
}

// The client already in is served both ways while a new connection's check is held, and the
// new one takes over once its peer has passed, with what it sent meanwhile.
TEST_F(WsTranspSrvTest, TheClientInIsServedWhileANewConnectionsPeerCheckIsHeld) {
    const int port = StartServer(PortSet{{0}}, 5000);
    ASSERT_TRUE(Connect(0, port));  // through the real owner lookup
    HeldCheck check(m_journal);
    m_srv.On([this, &check] { m_srv.Transp().SetPeerUidLookup(check.Lookup()); });
    App(1).Make([port](ObLogV2::Log& log) { return std::make_unique<WsTranspClient>(log, port, false); });
    ASSERT_EQ(m_journal.WaitFor("app2 state 1"), "app2 state 1");
    ASSERT_EQ(m_journal.WaitFor("test check started"), "test check started");
    App(1).Send(L"sent while checked");

    App(0).Send(L"from the first");
    EXPECT_EQ(m_journal.WaitFor("srv data"), "srv data from the first");
    auto send = std::async(std::launch::async, [this] { m_srv.Send(L"to the first"); });
    EXPECT_EQ(m_journal.WaitFor("app1 data"), "app1 data to the first");
    EXPECT_FALSE(check.Released());
    send.wait();

    check.Release();
    EXPECT_EQ(m_journal.WaitFor("srv data", 1), "srv data sent while checked");
    EXPECT_EQ(m_journal.With("srv state"), (std::vector<std::string>{"srv state 1", "srv state 0", "srv state 1"}));
    EXPECT_EQ(m_journal.With("srv data"), (std::vector<std::string>{"srv data from the first", "srv data sent while checked"}));
    m_srv.Send(L"to the second");
    EXPECT_EQ(m_journal.WaitFor("app2 data"), "app2 data to the second");
}

// A full buffer refuses what comes after, and the returning client hears how much: what was
// held arrives, nothing is lost unseen, and the window (and the users' view) goes on.
TEST_F(WsTranspSrvTest, AFullReconnectBufferRefusesTheRestAndTheReturningClientIsTold) {
    const int port = StartServer(PortSet{{0}}, 60000);
    ASSERT_TRUE(Connect(0, port));
    ASSERT_TRUE(Drop(0));
    // Two texts fit, the third and fourth do not.
    const std::wstring text(WsTranspSrv::c_reconnectBufferMaxBytes / 4 - 8, L'x');
    m_srv.Send(text);
    m_srv.Send(text);
    m_srv.Send(text + L"3");
    m_srv.Send(L"4");
    EXPECT_TRUE(m_srv.IsConnected());
    EXPECT_EQ(m_journal.With("srvlog send buffer of the reconnection is full").size(), 1u);
    App(1).Make([port](ObLogV2::Log& log) { return std::make_unique<WsTranspClient>(log, port, false); });
    EXPECT_EQ(m_journal.WaitFor("srv resumed"), "srv resumed 2");
    m_srv.Send(L"after");
    EXPECT_EQ(m_journal.WaitFor("app2 data", 2), "app2 data after");
    const std::vector<std::string> got = m_journal.With("app2 data");
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], got[1]);
    EXPECT_EQ(got[0].size(), std::string("app2 data ").size() + text.size());
    EXPECT_EQ(m_journal.With("srv state"), std::vector<std::string>{"srv state 1"});
    EXPECT_TRUE(m_journal.With("srv error").empty());
}

// Connections that never send the upgrade request stay with the WebSocket server, which
// bounds and times them out: none reaches the transport's pending list, and a real client
// still gets in behind more of them than that list could hold.
TEST_F(WsTranspSrvTest, ConnectionsStuckBeforeTheHandshakeNeverReachTheTransport) {
    const int port = StartServer(PortSet{{0}}, 5000);
    boost::asio::io_context context;
    std::vector<boost::asio::ip::tcp::socket> silent;  // connect, never send the upgrade request
    for (std::size_t i = 0; i <= 2 * WsTranspSrv::c_maxPendingClients; ++i) {
        silent.emplace_back(context);
        silent.back().connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
    }
    ASSERT_TRUE(Connect(0, port));  // a real client still gets in
    EXPECT_TRUE(m_journal.With("srvlog Too many connections").empty());
}

// The leg bounds the texts it parses by what its transport reads.
TEST_F(WsTranspSrvTest, EachTransportReportsTheLongestFrameItReads) {
    ObWebSock::WebSockSrvOptions options;
    options.m_listenAddr = ObNet::HostAddr(ObNet::HostAddr::LoopbackV4, 0);
    options.m_readMessageMax = 4096;
    m_srv.Make([options](ObLogV2::Log& log) {
        auto srv = std::make_unique<WsTranspSrv>(log, options, PortSet{});
        srv->SetReconnWindowSource([] { return 0; });
        return srv;
    });
    const int port = PortOf(m_journal.WaitFor("srv listen "));
    ASSERT_GT(port, 0);
    App(0).Make([port](ObLogV2::Log& log) { return std::make_unique<WsTranspClient>(log, port, false); });
    TranspHost<WsTranspSrv> byPorts("srv2", m_journal);
    byPorts.Make([](ObLogV2::Log& log) { return std::make_unique<WsTranspSrv>(log, PortSet{{0}}); });

    std::size_t limits[3] = {};
    m_srv.On([&] { limits[0] = m_srv.Transp().ReadMessageMax(); });
    byPorts.On([&] { limits[1] = byPorts.Transp().ReadMessageMax(); });
    App(0).On([&] { limits[2] = App(0).Transp().ReadMessageMax(); });
    EXPECT_EQ(limits[0], 4096u);
    EXPECT_EQ(limits[1], ObWebSock::c_defaultReadMessageMax);
    EXPECT_EQ(limits[2], ObWebSock::c_defaultReadMessageMax);
}

// Every listener of ours but the host service's own two admits exactly the account it runs
// as: a root main job serves root only.
TEST(WsPeerCheck, OwnUidOnlyRootIncluded) {
    using VelorinVdi::Common::PeerAllowed;
    struct Case {
        std::optional<std::uint32_t> peer;
        std::uint32_t own;
        bool allowed;
    };
    const Case cases[] = {
        {1000, 1000, true}, {0, 0, true},          {1001, 1000, false},        {0, 1000, false},
        {1001, 0, false},   {65534, 0, false},     {std::nullopt, 1000, false}, {std::nullopt, 0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PeerAllowed(c.peer, c.own), c.allowed) << c.peer.value_or(999999) << " to " << c.own;
    }
}

}  // namespace
