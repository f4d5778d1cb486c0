/*
 * Two connections talk through a pair of Transport stubs, and their callbacks become the events of
 * a scenario. A block goes from Send to SendImpl, which posts it to the peer stub's user; that
 * connection then calls Loop, which tells the sides apart by SrcId, echoes what the server
 * receives and hands what the client receives to the owner. TestBase owns the Loop, limits the run
 * with a timer and, in Finish, stores the result and stops the thread.
 */
#include "Tests/SessTranspLayerTests/StlRig.h"

#include "ESS/Assert.h"
#include "ObLogV2/ObLogRootV2.h"
#include "Platform/TypeName.h"
#include "SessTranspLayer/StlConfig.h"
#include "Utils/StringUtils.h"

namespace SessTranspLayerTests {

using SessTranspLayer::DiscCause;
using SessTranspLayer::IStlTransport2Owner;

Transport::Transport(std::uint64_t maxBlockSize, bool hold)
    : iCore::MsgObject(NotOwned), m_maxBlockSize(maxBlockSize) {
    // A non-null m_held, even when empty, is what marks the stub as holding.
    if (hold) m_held = std::make_unique<std::vector<Utils::ByteArray>>();
}

void Transport::SetUser(IStlTransport2Owner& owner) {
    m_pUser = &owner;
    // Called directly, not posted, so the stub has to be wired before its connection is built.
    if (IsConnected()) m_pUser->OnTransportConnected();
}

void Transport::Send(const Utils::ByteArray& data) {
    // Checked before holding too, so an oversized block fails at the write and not at Flush.
    TUT_ASSERT(data.Size() <= m_maxBlockSize);
    if (m_held) {
        m_held->push_back(data);
        return;
    }
    SendImpl(data);
}

void Transport::SendImpl(const Utils::ByteArray& data) {
    ESS_ASSERT(m_pTransport);
    Transport* peer = m_pTransport;
    // The peer's user is looked up at delivery. The client may therefore write before the server's
    // connection exists.
    PostLambda([peer, data] { peer->GetStlTransport2Owner().OnTransportData(data); });
}

IStlTransport2Owner& Transport::GetStlTransport2Owner() {
    ESS_ASSERT(m_pUser);
    return *m_pUser;
}

void Transport::Flush() {
    ESS_ASSERT(m_held);
    // Keeps the order of writing. The reset afterwards turns holding off for good, so a second
    // Flush fails the assert.
    for (const auto& block : *m_held) SendImpl(block);
    m_held.reset();
}

void Transport::GenErr(const std::wstring& text, unsigned int delayMs) {
    ESS_ASSERT(m_pUser);
    // The error is handled in full before the reconnect is even queued.
    m_pUser->OnTransportError(text);
    IStlTransport2Owner* user = m_pUser;
    PostDelayed([user] { user->OnTransportConnected(); }, static_cast<int>(delayMs), false);
}

Loop::Loop(ILoopOwner& owner, std::uint64_t maxPacketSize, bool cliHold, int respTimeoutMs, int pingPeriodMs)
    : m_log(ObLog::Root(), "StlLoop", ObLogV2::CtorMode::Unique, ObLogV2::ChildrenDetach::Forbid),
      m_cliTransport(maxPacketSize, cliHold),
      m_srvTransport(maxPacketSize, false),
      m_owner(owner) {
    // Wired first: each connection finds its stub connected, and the client starts at once.
    m_cliTransport.Wire(m_srvTransport);
    m_srvTransport.Wire(m_cliTransport);
    SessTranspLayer::StlConfig config;
    config.m_maxPacketSize = maxPacketSize;
    config.m_respTimeoutMs = respTimeoutMs;
    config.m_pingPeriodMs = pingPeriodMs;
    config.m_fragTimeoutEnabled = false;
    config.m_mode = 1;
    m_cli = std::make_unique<SessTranspLayer::StlConnection>(config, m_log, *this, m_cliTransport);
    // The same config serves both connections; only the mode differs, 1 for the client and 0 for
    // the server.
    config.m_mode = 0;
    m_srv = std::make_unique<SessTranspLayer::StlConnection>(config, m_log, *this, m_srvTransport);
}

// Members end in reverse order of declaration, so both connections go before the stubs they refer
// to.
Loop::~Loop() = default;

void Loop::GenErr(int side, unsigned int delayMs) {
    Transport& t = side == 1 ? m_cliTransport : m_srvTransport;
    t.GenErr(L"Test transport Err on Srv side", delayMs);
}

void Loop::Disconnect() {
    // Set before the call, so that a Disconnected arriving during it is already taken as
    // requested. It is never cleared.
    m_discRequested = true;
    m_cli->Disconnect();
}

void Loop::Connected(std::uint64_t srcId) {
    if (srcId == m_srv->SrcId()) {
        m_srvConnected = true;
        // The owner is told when the second side comes up, whichever that is: client first gives
        // no call, then the server's report gives one.
        if (m_cliConnected) m_owner.LoopConnected();
    } else {
        m_cliConnected = true;
        if (m_srvConnected) m_owner.LoopConnected();
    }
}

void Loop::ReceiveData(const Utils::ByteArray& data, std::uint64_t srcId) {
    if (srcId == m_srv->SrcId()) {
        m_srv->SendData(data);
    } else {
        m_owner.LoopRetData(data);
    }
}

void Loop::Disconnected(DiscCause cause, std::uint64_t srcId) {
    const bool clientSide = srcId == m_cli->SrcId();
    (clientSide ? m_cliConnected : m_srvConnected) = false;
    if (!m_discRequested) {
        // The cleared flag makes the next LoopConnected wait for this side again. After a
        // requested disconnect the first side's report passes silently while the other is still
        // connected.
        m_owner.LoopDisconnected(cause, clientSide);
    } else if (!m_cli->IsConnected() && !m_srv->IsConnected()) {
        m_owner.LoopDiscComplete();
    }
}

// The loop gets *this before the derived scenario is constructed, so no owner callback may arrive
// until the constructors are done.
TestBase::TestBase(bool* pOk, std::uint64_t maxPacketSize, int timeoutMs, int respTimeoutMs, bool cliHold)
    : iCore::MsgObject(ThreadOwned),
      m_pOk(pOk),
      m_loop(*this, maxPacketSize, cliHold, respTimeoutMs, 2000),
      m_log(ObLog::Root(), "StlTestBase", ObLogV2::CtorMode::Unique, ObLogV2::ChildrenDetach::Forbid) {
    PostDelayed([this] { Finish(L"test timeout"); }, timeoutMs, false);
}

void TestBase::Finish(const std::wstring& cause) {
    *m_pOk = IsComplete();
    // typeid on *this yields the derived scenario's type, so the log names the scenario.
    m_log.Add(ObLogV2::StandardTags::Instance().info, L"Finish {}. Cause: '{}' Complete: {}.",
              Utils::AnsiToWide(Platform::FormatTypeidName(typeid(*this).name())), cause, *m_pOk);
    getMsgThread().Stop();
}

}  // namespace SessTranspLayerTests
