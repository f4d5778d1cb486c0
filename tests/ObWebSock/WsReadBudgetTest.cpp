// A connection whose reads are charged to a budget: it reads a message piece by piece as far
// as the budget lets it, waits while the budget is spent, and goes on once bytes drain,
// losing nothing; each message holds its bytes until its last copy is gone.

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include "ObWebSock/ReadBudget.h"
#include "ObWebSock/details/WsSocketImpl.h"
#include "WsTestSupport.h"

namespace {

namespace websocket = boost::beast::websocket;
using namespace ObWebSock;
using namespace ObWebSock::details;
using WsTesting::EventRecorder;
using WsTesting::OnIo;
using WsTesting::PeerThread;
using Socket = boost::asio::ip::tcp::socket;

constexpr std::size_t c_kib = 1024;
constexpr std::size_t c_mib = 1024 * 1024;

// Waits until pred holds, looking again every millisecond; false at the time limit.
template <class P>
bool Eventually(P pred) {
    const auto deadline = std::chrono::steady_clock::now() + WsTesting::c_waitLimit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return pred();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A peer that writes its messages (as one frame each, or in Beast's default fragments) and
// keeps the connection open until the test ends.
class Peer {
public:
    Peer(std::vector<std::string> messages, bool fragmented) {
        m_peer.Serve([this, messages = std::move(messages), fragmented](Socket& socket) {
            websocket::stream<Socket> ws(std::move(socket));
            ws.accept();
            ws.auto_fragment(fragmented);
            boost::system::error_code ec;
            for (const std::string& m : messages) {
                ws.text(true);
                ws.write(boost::asio::buffer(m), ec);
                if (ec) return;
            }
            m_done.get_future().wait_for(WsTesting::c_waitLimit * 2);
        });
    }
    ~Peer() {
        m_done.set_value();
        m_peer.Join();
    }
    int Port() const { return m_peer.Port(); }

private:
    std::promise<void> m_done;
    PeerThread m_peer;
};

// A client connection charged to the budget, and what it reports.
class Reader {
public:
    Reader(AsioUtils::IoContextRef& io, int port, const std::shared_ptr<ReadBudget>& budget) : m_io(io) {
        const WsEventRef events = m_events.Ref();
        m_engine = OnIo(m_io, [&] {
            auto engine = CreateClientWsSocket(m_io, WebSockOptions(port), events);
            engine->ChargeReadsTo(budget);
            return engine;
        });
    }
    ~Reader() {
        OnIo(m_io, [this] { m_engine.reset(); });
    }

    std::vector<std::string> Received() const {
        std::vector<std::string> texts;
        for (const Events::RecvData& r : m_events.All<Events::RecvData>()) texts.push_back(r.m_data.GetTextUtf8());
        return texts;
    }
    bool WaitReceived(std::size_t count) {
        return m_events.WaitUntil([this, count] { return m_events.All<Events::RecvData>().size() >= count; });
    }
    // Runs what the connection reported so far.
    void Drain() { static_cast<void>(m_events.WaitUntil([this] { return m_events.Queued() == 0; })); }
    std::size_t Errors() const { return m_events.All<Events::Error>().size(); }
    EventRecorder& Events() { return m_events; }

private:
    AsioUtils::IoContextRef& m_io;
    EventRecorder m_events;
    std::unique_ptr<IWsSocketEngine> m_engine;
};

std::string Pattern(std::size_t size, char seed) {
    std::string text(size, 'a');
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (seed + i * 7) % 26);
    return text;
}

class WsReadBudget : public ::testing::TestWithParam<bool> {
protected:
    AsioUtils::IoContextRef m_io;
};

// A 2 MiB message under a 4 MiB budget of which 3 MiB are held elsewhere: read as far as the
// budget lets, never past it, then whole once the other bytes are given back; it holds its
// bytes while the owner keeps it.
TEST_P(WsReadBudget, ALargeMessageIsReadAsFarAsTheBudgetLetsThenWholeOnceItDrains) {
    const auto budget = ReadBudget::Make(4 * c_mib);
    ReadBudget::Charge elsewhere(budget);
    ASSERT_TRUE(elsewhere.Grow(3 * c_mib));
    const std::string message = Pattern(2 * c_mib, 1);
    Peer peer({message}, GetParam());
    Reader reader(m_io, peer.Port(), budget);

    ASSERT_TRUE(Eventually([&] { return budget->Waiting() == 1; })) << "held " << budget->Held();
    reader.Drain();
    EXPECT_TRUE(reader.Received().empty());
    EXPECT_EQ(reader.Errors(), 0u);
    EXPECT_GT(budget->Held(), 3 * c_mib + 512 * c_kib);  // it read on while it could
    EXPECT_LE(budget->Peak(), 4 * c_mib);

    elsewhere.Shrink(3 * c_mib);
    ASSERT_TRUE(reader.WaitReceived(1));
    ASSERT_EQ(reader.Received().size(), 1u);
    EXPECT_TRUE(reader.Received()[0] == message);
    EXPECT_EQ(reader.Errors(), 0u);
    EXPECT_LE(budget->Peak(), 4 * c_mib);
    EXPECT_GE(budget->Held(), message.size());  // the message kept by the recorder
    reader.Events().Clear();
    // The connection's own piece only, once the I/O thread has let go of its copy of the event.
    EXPECT_TRUE(Eventually([&] { return budget->Held() < 256 * c_kib; })) << budget->Held();
    std::printf("held after: %zu, peak %zu of %zu\n", budget->Held(), budget->Peak(), budget->Limit());
}

// Small messages past a budget of 256 KiB: those read are kept by their owner and hold the
// budget, so the connection stops; once they are gone the rest follows, all in order.
TEST_P(WsReadBudget, SmallMessagesStopAtTheBudgetAndFollowInOrderOnceTheirBytesAreGone) {
    constexpr std::size_t c_count = 400;
    const auto budget = ReadBudget::Make(256 * c_kib);
    std::vector<std::string> messages;
    for (std::size_t i = 0; i < c_count; ++i) messages.push_back(std::to_string(i) + ":" + Pattern(1000, char(i)));
    Peer peer(messages, GetParam());
    Reader reader(m_io, peer.Port(), budget);

    ASSERT_TRUE(Eventually([&] { return budget->Waiting() == 1; }));
    reader.Drain();
    const std::size_t first = reader.Received().size();
    EXPECT_GT(first, 100u);
    EXPECT_LT(first, c_count);
    EXPECT_LE(budget->Peak(), budget->Limit());

    std::vector<std::string> all = reader.Received();
    while (all.size() < c_count) {
        reader.Events().Clear();
        ASSERT_TRUE(reader.Events().WaitUntil([&] {
            return !reader.Received().empty() && (budget->Waiting() == 1 || all.size() + reader.Received().size() == c_count);
        })) << all.size() << " received";
        reader.Drain();
        const std::vector<std::string> more = reader.Received();
        all.insert(all.end(), more.begin(), more.end());
    }
    EXPECT_TRUE(all == messages);
    EXPECT_EQ(reader.Errors(), 0u);
    EXPECT_LE(budget->Peak(), budget->Limit());
}

INSTANTIATE_TEST_SUITE_P(Frames, WsReadBudget, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("Fragmented") : std::string("OneFrame");
                         });

// Two connections of one budget, each sent a message larger than half of it: were both read
// at once, each would hold half the budget and wait for the other for ever. One reads its
// message whole first; the other follows once the first message is gone.
TEST(WsReadBudgetShared, TwoLargeMessagesTakeTurnsInsteadOfWaitingForEachOther) {
    AsioUtils::IoContextRef io;
    const auto budget = ReadBudget::Make(1536 * c_kib);
    const std::string a = Pattern(c_mib, 3);
    const std::string b = Pattern(c_mib, 5);
    Peer peerA({a}, true);
    Peer peerB({b}, true);
    Reader readerA(io, peerA.Port(), budget);
    Reader readerB(io, peerB.Port(), budget);

    // One of them is read whole while the other waits.
    ASSERT_TRUE(Eventually([&] {
        readerA.Drain();
        readerB.Drain();
        return readerA.Received().size() + readerB.Received().size() == 1;
    })) << "held " << budget->Held() << " of " << budget->Limit();
    Reader& first = readerA.Received().empty() ? readerB : readerA;
    Reader& second = readerA.Received().empty() ? readerA : readerB;
    EXPECT_TRUE(first.Received()[0] == (&first == &readerA ? a : b));
    first.Events().Clear();
    ASSERT_TRUE(second.WaitReceived(1)) << "held " << budget->Held();
    EXPECT_TRUE(second.Received()[0] == (&second == &readerA ? a : b));
    EXPECT_LE(budget->Peak(), budget->Limit());
    EXPECT_EQ(readerA.Errors() + readerB.Errors(), 0u);
}

}  // namespace
