// "send" messages per second from the WebSocket peer into the bridge: 1 KiB of data each,
// written back to back by one synchronous Beast client. Ours: the bridge's WebSocket server
// transport and the leg over it, on a message thread; a message counts once the leg hands it
// over parsed. Theirs: a bare Beast server (asynchronous, on its own thread) that parses the
// same frames with Boost.JSON. Either server answers the last message, which ends the clock.
//     WsSendVsBeast [messages per round]     (default 20000; five rounds a side)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/json/parse.hpp>

#include "BenchEnv.h"
#include "BenchLogs.h"
#include "ObLogV2/ObLogRootV2.h"
#include "VelorinVdi/Common/WsLeg.h"
#include "VelorinVdi/Common/WsTranspSrv.h"
#include "iCore/MsgThreadFn.h"
#include "iCore/ThreadRunnerFunc.h"

namespace {

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace VelorinVdi::Common;
using namespace VelorinVdi::Ws2VirtCh;

constexpr auto c_waitLimit = std::chrono::seconds(30);

std::vector<std::string> SendFrames(std::size_t count) {
    const std::string data(1024, 'x');
    std::vector<std::string> frames;
    frames.reserve(count);
    for (std::size_t id = 0; id < count; ++id) {
        frames.push_back(R"({"ver":"1.1","type":"send","id":)" + std::to_string(id) + R"(,"data":")" + data + "\"}");
    }
    return frames;
}

// Writes every frame, then waits for the server's one answer; messages per second, 0 when
// the answer did not come.
double Drive(int port, const std::vector<std::string>& frames) {
    boost::asio::io_context context;
    websocket::stream<tcp::socket> ws(context);
    ws.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
    ws.handshake("127.0.0.1", "/");
    ws.text(true);
    const Clock::time_point start = Clock::now();
    for (const std::string& frame : frames) ws.write(boost::asio::buffer(frame));
    beast::flat_buffer answer;
    beast::error_code ec;
    ws.read(answer, ec);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ws.close(websocket::close_code::normal, ec);
    return answer.size() > 0 ? static_cast<double>(frames.size()) / seconds : 0;
}

// Ours: the transport and the leg on one message thread, as the bridge runs them.
class OurServer : public iCore::MsgObject, public IWsLegEvents {
public:
    OurServer(ObLogV2::Log& log, std::size_t count, std::promise<int>& port)
        : iCore::MsgObject(NotOwned), m_count(count) {
        m_srv = std::make_unique<WsTranspSrv>(log, PortSet{{0}});
        m_srv->SetReconnWindowSource([] { return 0; });
        m_listening = m_srv->Subscribe([&port](IWsTransp::Event ev) {
            if (const auto* s = boost::get<IWsTransp::EvStartListening>(&ev)) port.set_value(s->addr.port);
        });
        m_leg = std::make_unique<WsLeg>(log, *this, m_srv.get(), WsLeg::Pacing{});
    }

private:
    void WsState(const StateInfo& info) override {
        if (info.m_state == State::ProtoErr) std::fprintf(stderr, "ours refused a message: %ls\n", info.m_reason.c_str());
    }
    void WsOnData(const Message& msg) override {
        if (!msg.As<MsgSend>()) return;
        if (++m_taken == m_count) m_leg->Proto()->Send(MsgTranspState(true, true, false));
    }

    std::size_t m_count;
    std::size_t m_taken = 0;
    std::unique_ptr<WsTranspSrv> m_srv;
    Utils::NotificationHandle m_listening;
    std::unique_ptr<WsLeg> m_leg;
};

double RunOurs(ObLogV2::Log& log, const std::vector<std::string>& frames) {
    std::promise<int> port;
    std::unique_ptr<OurServer> server;
    iCore::MsgThread* thread = nullptr;
    iCore::ThreadRunnerFunc runner(iCore::ThreadRunnerFuncProfile(iCore::RunnerDestructor::Stop, "WsSendBench"),
                                   [&](iCore::MsgThread& t) {
                                       thread = &t;
                                       server = std::make_unique<OurServer>(log, frames.size(), port);
                                   });
    std::future<int> listening = port.get_future();
    double perSecond = 0;
    if (listening.wait_for(c_waitLimit) == std::future_status::ready) {
        perSecond = Drive(listening.get(), frames);
    } else {
        std::fprintf(stderr, "ours did not listen\n");
    }
    iCore::MsgThreadFnBlocked(*thread, [&server] { server.reset(); });
    return perSecond;
}

// Theirs: Beast's asynchronous session, each message parsed into a Boost.JSON value and its
// keys read, as ours reads them.
class BeastSession : public std::enable_shared_from_this<BeastSession> {
public:
    BeastSession(tcp::socket socket, std::size_t count) : m_ws(std::move(socket)), m_count(count) {}
    void Start() {
        m_ws.async_accept([self = shared_from_this()](beast::error_code ec) {
            if (!ec) self->Read();
        });
    }

private:
    void Read() {
        m_ws.async_read(m_buffer, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) return;
            self->Take();
            self->m_buffer.consume(self->m_buffer.size());
            if (self->m_taken < self->m_count) return self->Read();
            self->m_ws.async_write(boost::asio::buffer(self->m_answer), [self](beast::error_code writeEc, std::size_t) {
                if (!writeEc) self->Read();
            });
        });
    }
    void Take() {
        const boost::json::value value = boost::json::parse(beast::buffers_to_string(m_buffer.data()));
        const boost::json::object& obj = value.as_object();
        const bool ok = obj.at("ver").as_string() == "1.1" && obj.at("type").as_string() == "send" &&
                        obj.at("id").is_int64() && !std::string(obj.at("data").as_string()).empty();
        if (ok) ++m_taken;
    }

    websocket::stream<beast::tcp_stream> m_ws;
    beast::flat_buffer m_buffer;
    std::size_t m_count;
    std::size_t m_taken = 0;
    std::string m_answer = "done";
};

double RunTheirs(const std::vector<std::string>& frames) {
    boost::asio::io_context serverContext;
    tcp::acceptor acceptor(serverContext, {boost::asio::ip::make_address("127.0.0.1"), 0});
    const std::size_t count = frames.size();
    acceptor.async_accept([count](beast::error_code ec, tcp::socket socket) {
        if (!ec) std::make_shared<BeastSession>(std::move(socket), count)->Start();
    });
    std::thread server([&serverContext] { serverContext.run(); });
    const double perSecond = Drive(acceptor.local_endpoint().port(), frames);
    serverContext.stop();
    server.join();
    return perSecond;
}

}  // namespace

int main(int argc, char** argv) {
    const BenchEnv::PrivateLog privateLog;
    std::size_t count = 20000;
    if (argc > 1) {
        count = BenchEnv::PositiveCount(argv[1], 7);
        if (count == 0) {
            std::fprintf(stderr, "usage: WsSendVsBeast [messages per round, 1..9999999]\n");
            return 2;
        }
    }
    // The private log has the product's levels and its kind of log file, written behind the
    // threads that log: a bench with every level on, or with a disk write per record (the
    // start-up configuration's file), would measure the log file.
    ObLogV2::Log log(ObLog::Root(), "WsSendBench", ObLogV2::CtorMode::Unique, ObLogV2::ChildrenDetach::Forbid);
    const std::vector<std::string> frames = SendFrames(count);
    // Alternating rounds, each side's median reported: one round caught by a burst of other
    // load on the machine does not decide the comparison.
    constexpr int c_rounds = 5;
    std::vector<double> theirs, ours;
    for (int round = 0; round < c_rounds; ++round) {
        theirs.push_back(RunTheirs(frames));
        ours.push_back(RunOurs(log, frames));
    }
    std::printf("\"send\" messages, 1 KiB data, %zu per round, one client writing back to back, median of %d rounds\n",
                count, c_rounds);
    std::printf("%-40s %12.0f messages/s\n", "ours (WsTranspSrv + WsLeg)", BenchEnv::Median(ours));
    std::printf("%-40s %12.0f messages/s\n", "theirs (bare Beast + Boost.JSON)", BenchEnv::Median(theirs));
    const bool answered = BenchEnv::Median(ours) > 0 && BenchEnv::Median(theirs) > 0;
    std::printf("ours/theirs %.2f (target >= 0.5)\n", answered ? BenchEnv::Median(ours) / BenchEnv::Median(theirs) : 0.0);
    BenchEnv::PrintMachine();
    return answered ? 0 : 1;
}
