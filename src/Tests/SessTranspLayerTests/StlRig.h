#pragma once

// The rig of the session-layer flow checks: a client and a server connection back to back
// on one message thread, joined by in-memory stubs; the server echoes every payload. A
// scenario derives from TestBase, advances its flow state one step at a time and ends
// the thread when it finishes; Run<T> runs one on a thread of its own.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ObLogV2/ObLogNodeV2.h"
#include "SessTranspLayer/IStlTransport.h"
#include "SessTranspLayer/StlConnection.h"
#include "TestFw2/Check.h"
#include "Tests/iCoreTests/TestUtils.h"
#include "Utils/ByteArray.h"
#include "iCore/MsgObject.h"

namespace SessTranspLayerTests {

// One side of the in-memory link: every block reaches the peer's connection on a later turn
// of the loop, in order. A holding stub keeps what is written until Flush.
class Transport : public SessTranspLayer::IStlTransport, public iCore::MsgObject {
public:
    Transport(std::uint64_t maxBlockSize, bool hold);

    void Wire(Transport& peer) { m_pTransport = &peer; }
    void Flush();
    // Reports a transport error now, and the transport connected again after delayMs (0:
    // on the next turn).
    void GenErr(const std::wstring& text, unsigned int delayMs);

    bool IsConnected() override { return m_pTransport != nullptr; }
    void SetUser(SessTranspLayer::IStlTransport2Owner& owner) override;
    void Send(const Utils::ByteArray& data) override;

private:
    void SendImpl(const Utils::ByteArray& data);
    SessTranspLayer::IStlTransport2Owner& GetStlTransport2Owner();

    Transport* m_pTransport = nullptr;
    const std::uint64_t m_maxBlockSize;
    SessTranspLayer::IStlTransport2Owner* m_pUser = nullptr;
    std::unique_ptr<std::vector<Utils::ByteArray>> m_held;
};

class ILoopOwner : public Utils::IBasicInterface {
public:
    virtual void LoopConnected() = 0;
    virtual void LoopRetData(const Utils::ByteArray& data) = 0;
    // A connection ended its session while no disconnect was requested.
    virtual void LoopDisconnected(SessTranspLayer::DiscCause cause, bool clientSide) = 0;
    // After a requested disconnect, neither connection is connected any more.
    virtual void LoopDiscComplete() = 0;
};

class Loop : public SessTranspLayer::IStl2Owner {
public:
    Loop(ILoopOwner& owner, std::uint64_t maxPacketSize, bool cliHold, int respTimeoutMs, int pingPeriodMs);
    ~Loop() override;

    Transport& CliTransport() { return m_cliTransport; }
    SessTranspLayer::StlConnection& Cli() { return *m_cli; }
    // side 1: the client's stub; any other: the server's.
    void GenErr(int side, unsigned int delayMs);
    void Disconnect();

    void Connected(std::uint64_t srcId) override;
    void ReceiveData(const Utils::ByteArray& data, std::uint64_t srcId) override;
    void Disconnected(SessTranspLayer::DiscCause cause, std::uint64_t srcId) override;

private:
    ObLogV2::Log m_log;
    Transport m_cliTransport;
    Transport m_srvTransport;
    std::unique_ptr<SessTranspLayer::StlConnection> m_cli;
    std::unique_ptr<SessTranspLayer::StlConnection> m_srv;
    bool m_discRequested = false;
    ILoopOwner& m_owner;
    bool m_srvConnected = false;
    bool m_cliConnected = false;
};

class TestBase : public iCore::MsgObject, public ILoopOwner {
public:
    TestBase(bool* pOk, std::uint64_t maxPacketSize, int timeoutMs, int respTimeoutMs, bool cliHold);

    virtual bool IsComplete() const = 0;

    void LoopRetData(const Utils::ByteArray&) override {}
    void LoopDisconnected(SessTranspLayer::DiscCause, bool) override {}
    void LoopDiscComplete() override {}

protected:
    // Stores the result, logs it and ends the thread; may run more than once.
    void Finish(const std::wstring& cause);
    // Moves the flow on by exactly one step, else finishes with "unexpected event".
    template <class St>
    void SetFlow(St& current, St next) {
        m_log.Add(ObLogV2::StandardTags::Instance().info, "Flow: {}->{}", static_cast<int>(current),
                  static_cast<int>(next));
        if (static_cast<int>(next) != static_cast<int>(current) + 1) {
            Finish(L"unexpected event");
            return;
        }
        current = next;
        if (IsComplete()) Finish(L"");
    }

    Loop& GetLoop() { return m_loop; }

private:
    bool* m_pOk;
    Loop m_loop;
    ObLogV2::Log m_log;
};

// Runs scenario T on the thread "StlTestThread" until it finishes. A check failing inside
// a message is kept and rethrown here; an incomplete scenario fails "ok && \"Failed\"".
template <class T>
void Run() {
    constexpr std::int32_t c_threadLimitMs = 60000;  // beyond every scenario's own time-out
    bool ok = false;
    iCoreTests::FirstFailure failure;
    iCoreTests::RunUntilThreadEnds("StlTestThread", [&ok](iCore::MsgThread&) { new T(&ok); }, failure,
                                   c_threadLimitMs);
    failure.RethrowIfFailed();
    TUT_ASSERT(ok && "Failed");
}

}  // namespace SessTranspLayerTests
