// Where a message thread's WebSockets do their I/O: on the thread itself, so that a server,
// its connections and a client on one thread need no other thread; a connection claimed on
// another thread still reports there, in order.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "AsioUtils/IoContextHost.h"
#include "ObWebSock/WebSocket.h"
#include "ObWebSock/WebSocketSrv.h"
#include "Platform/ThreadId.h"
#include "Support/Journal.h"
#include "Utils/StringUtils.h"
#include "iCore/MsgThreadFn.h"
#include "iCore/ThreadRunnerFunc.h"

namespace {

using namespace ObWebSock;
using Testing::Journal;

// A message thread of the test, reached with blocking calls.
class OwnerThread {
public:
    explicit OwnerThread(const char* name)
        : m_runner(iCore::ThreadRunnerFuncProfile(iCore::RunnerDestructor::Stop, name),
                   [this](iCore::MsgThread& thread) { m_pThread = &thread; }) {}

    void Run(const std::function<void()>& fn) { iCore::MsgThreadFnBlocked(*m_pThread, fn); }
    iCore::MsgThread& Thread() { return *m_pThread; }
    Platform::ThreadId Id() {
        Platform::ThreadId id = 0;
        Run([&id] { id = Platform::GetCurrentThreadID(); });
        return id;
    }

private:
    iCore::MsgThread* m_pThread = nullptr;
    iCore::ThreadRunnerFunc m_runner;
};

// Echoes what its endpoint receives and notes on which thread each event came.
class Echo : public iCore::MsgObject, public IWebSockEvents {
public:
    Echo(Journal& journal, WebSockHandle& handle) : iCore::MsgObject(NotOwned), m_journal(journal) {
        m_socket = std::make_unique<WebSocket>(*this, handle);
    }

    void WsOnConnected(WebSocket&) override { Note("echo connected"); }
    void WsOnData(WebSocket& socket, const WsData& data) override {
        Note("echo data");
        socket.Send(data);
    }
    void WsOnError(WebSocket&, const WsError& error) override { Note("echo error " + Utils::WideToUtf8(error.m_text)); }

private:
    void Note(const std::string& what) {
        const bool here = getMsgThread().InCurrentThreadContext();
        m_journal.Add(what + (here ? " on its thread" : " elsewhere"));
    }

    Journal& m_journal;
    std::unique_ptr<WebSocket> m_socket;
};

// A server and a client to it; each connection goes to makeEcho.
class Pair : public iCore::MsgObject, public IWebSockSrvEvents, public IWebSockEvents {
public:
    using MakeEcho = std::function<void(WebSockHandle&)>;

    Pair(Journal& journal, MakeEcho makeEcho)
        : iCore::MsgObject(NotOwned), m_journal(journal), m_makeEcho(std::move(makeEcho)) {
        m_server = std::make_unique<WebSocketSrv>(*this, WebSockSrvOptions());
    }
    ~Pair() override {
        m_client.reset();
        m_server.reset();
    }

    void WsOnStartListen(WebSocketSrv&, const ObNet::HostAddr& addr) override {
        m_client = std::make_unique<WebSocket>(*this, WebSockOptions(addr.port));
    }
    void WsOnNewConnection(WebSocketSrv&, WebSockHandle& handle) override { m_makeEcho(handle); }
    void WsOnServerError(WebSocketSrv&, const WsError& error) override {
        m_journal.Add("server error " + Utils::WideToUtf8(error.m_text));
    }
    void WsOnConnected(WebSocket& socket) override {
        socket.Send(WsData(std::wstring(L"h\u00e9llo")));
        socket.Send(WsData::FromUtf8("second \xF0\x9F\x98\x80"));
    }
    void WsOnData(WebSocket&, const WsData& data) override {
        m_journal.Add("client got " + data.GetTextUtf8() + " / shared I/O references " +
                      std::to_string(AsioUtils::IoContextHost::Instance().RefCount()));
    }
    void WsOnError(WebSocket&, const WsError& error) override {
        m_journal.Add("client error " + Utils::WideToUtf8(error.m_text));
    }

private:
    Journal& m_journal;
    MakeEcho m_makeEcho;
    std::unique_ptr<WebSocketSrv> m_server;
    std::unique_ptr<WebSocket> m_client;
};

TEST(WsOwnerThread, AServerItsConnectionAndAClientOnOneThreadNeedNoSharedIoThread) {
    Journal journal;
    OwnerThread owner("WsOwn");
    std::unique_ptr<Echo> echo;
    std::unique_ptr<Pair> pair;
    owner.Run([&] {
        pair = std::make_unique<Pair>(journal, [&](WebSockHandle& handle) {
            echo = std::make_unique<Echo>(journal, handle);
        });
    });
    ASSERT_FALSE(journal.WaitFor("client got ", 1).empty());
    owner.Run([&] {
        echo.reset();
        pair.reset();
    });
    EXPECT_EQ(journal.With("client got "),
              (std::vector<std::string>{"client got h\xC3\xA9llo / shared I/O references 0",
                                        "client got second \xF0\x9F\x98\x80 / shared I/O references 0"}));
    EXPECT_EQ(journal.With("echo "), (std::vector<std::string>{"echo connected on its thread", "echo data on its thread",
                                                               "echo data on its thread"}));
}

TEST(WsOwnerThread, AConnectionClaimedOnAnotherThreadReportsThereInOrder) {
    Journal journal;
    OwnerThread serverSide("WsSrvSide");
    OwnerThread echoSide("WsEchoSide");
    std::unique_ptr<Echo> echo;
    std::unique_ptr<Pair> pair;
    serverSide.Run([&] {
        pair = std::make_unique<Pair>(journal, [&](WebSockHandle& handle) {
            iCore::MsgThreadFn(echoSide.Thread(), [&, handle]() mutable {
                echo = std::make_unique<Echo>(journal, handle);
            });
        });
    });
    ASSERT_FALSE(journal.WaitFor("client got ", 1).empty());
    echoSide.Run([&] { echo.reset(); });  // its connection is closed on the server's thread
    serverSide.Run([&] { pair.reset(); });
    EXPECT_EQ(journal.With("client got ").size(), 2u);
    EXPECT_EQ(journal.With("echo "), (std::vector<std::string>{"echo connected on its thread", "echo data on its thread",
                                                               "echo data on its thread"}));
}

// A client that sends one message larger than a socket takes at once, then small ones, and
// notes what comes back: the size and ends of each.
class BurstClient : public iCore::MsgObject, public IWebSockEvents {
public:
    BurstClient(Journal& journal, int port) : iCore::MsgObject(NotOwned), m_journal(journal) {
        m_socket = std::make_unique<WebSocket>(*this, WebSockOptions(port));
    }

    static std::string Big() {
        std::string text(4 << 20, 'b');
        text.front() = '<';
        text.back() = '>';
        return text;
    }

private:
    void WsOnConnected(WebSocket& socket) override {
        socket.Send(WsData::FromUtf8(Big()));
        for (const char* small : {"one", "two", "three"}) socket.Send(WsData::FromUtf8(small));
    }
    void WsOnData(WebSocket&, const WsData& data) override {
        const std::string text = data.GetTextUtf8();
        m_journal.Add(text.size() > 16 ? "big " + std::to_string(text.size()) + " " + text.front() + text.back() +
                                             (text == Big() ? " intact" : " changed")
                                       : "small " + text);
    }
    void WsOnError(WebSocket&, const WsError& error) override {
        m_journal.Add("error " + Utils::WideToUtf8(error.m_text));
    }

    Journal& m_journal;
    std::unique_ptr<WebSocket> m_socket;
};

// A server whose connections echo on the thread of the server.
class EchoServer : public iCore::MsgObject, public IWebSockSrvEvents {
public:
    EchoServer(Journal& journal, std::function<void(int)> onListen)
        : iCore::MsgObject(NotOwned), m_journal(journal), m_onListen(std::move(onListen)) {
        m_server = std::make_unique<WebSocketSrv>(*this, WebSockSrvOptions());
    }
    ~EchoServer() override {
        m_echo.reset();
        m_server.reset();
    }

    void WsOnStartListen(WebSocketSrv&, const ObNet::HostAddr& addr) override { m_onListen(addr.port); }
    void WsOnNewConnection(WebSocketSrv&, WebSockHandle& handle) override {
        m_echo = std::make_unique<Echo>(m_journal, handle);
    }
    void WsOnServerError(WebSocketSrv&, const WsError& error) override {
        m_journal.Add("server error " + Utils::WideToUtf8(error.m_text));
    }

private:
    Journal& m_journal;
    std::function<void(int)> m_onListen;
    std::unique_ptr<WebSocketSrv> m_server;
    std::unique_ptr<Echo> m_echo;
};

// Each end with a single socket on a thread of its own: a send the socket takes only in
// part goes on where it stopped, and the messages after it wait for it.
TEST(WsOwnerThread, AMessageTheSocketTakesInPartsAndTheSmallOnesAfterItComeBackWholeAndInOrder) {
    Journal journal;
    OwnerThread serverSide("WsSrvSide");
    OwnerThread clientSide("WsCliSide");
    std::unique_ptr<EchoServer> server;
    std::unique_ptr<BurstClient> client;
    serverSide.Run([&] {
        server = std::make_unique<EchoServer>(journal, [&](int port) {
            iCore::MsgThreadFn(clientSide.Thread(),
                               [&, port] { client = std::make_unique<BurstClient>(journal, port); });
        });
    });
    ASSERT_FALSE(journal.WaitFor("small three").empty());
    clientSide.Run([&] { client.reset(); });
    serverSide.Run([&] { server.reset(); });
    EXPECT_EQ(journal.With("big "), (std::vector<std::string>{"big 4194304 <> intact"}));
    EXPECT_EQ(journal.With("small "), (std::vector<std::string>{"small one", "small two", "small three"}));
    EXPECT_TRUE(journal.With("error").empty());
}

}  // namespace
