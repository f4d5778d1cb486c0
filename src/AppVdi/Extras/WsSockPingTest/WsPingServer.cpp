/*
 * Drives the ping as a chain of events on one message thread. Once the server listens, the client
 * is started with the port; its connection becomes m_client, and the connected event schedules the
 * first cycle. SendCycle sends a batch and queues every text with its send time in m_sendHistory;
 * OnRecv takes them off the front and, when the queue is empty, schedules the next cycle. Two
 * repeating timers print the status and watch for a key. Every irregularity goes through Fail,
 * which acts once and stops the thread.
 */
#include "AppVdi/Extras/WsSockPingTest/WsPingServer.h"

#include <fmt/format.h>

#include "AppVdi/Extras/WsSockPingTest/WsPingCfg.h"
#include "AppVdi/Extras/WsSockPingTest/WsPingLocalClient.h"
#include "ObLogV2/ObLogNodeV2.h"
#include "ObLogV2/ObLogRootV2.h"
#include "ObWebSock/WebSockSrvOptions.h"
#include "Platform/Console.h"
#include "Platform/ProcExec.h"
#include "Platform/Timing.h"
#include "Utils/EnvVariables.h"
#include "Utils/ExeName.h"
#include "Utils/FmtCout.h"
#include "Utils/StringUtils.h"

namespace AppVdi::Extras::WsPing {

namespace {

// Allocated once and never deleted, so it stays usable while other statics are being destroyed at
// exit.
ObLogV2::Log& PingLog() {
    static ObLogV2::Log* const log =
        new ObLogV2::Log(ObLog::Instance().RootNode(), "WsPingTest", ObLogV2::CtorMode::Unique, ObLogV2::ChildrenDetach::Allow);
    return *log;
}

void Print(const std::string& text) {
    Utils::FmtCout::Instance().Write(text);
    PingLog().Add(ObLogV2::TagInfo(), "{}", text);
}

}  // namespace

Server::Server(FailureFn onFailure, ThreadOwnershipMode mode, ClientPlace clientPlace)
    : iCore::MsgObject(mode), m_onFailure(std::move(onFailure)), m_clientPlace(clientPlace) {
    ObWebSock::WebSockSrvOptions options;  // 127.0.0.1, a port the system picks
    options.m_serverName = "WsPing";
    m_server = std::make_unique<ObWebSock::WebSocketSrv>(*this, options);
    const WsPingCfg& cfg = GetWsPingCfg();
    PingLog().Add(ObLogV2::TagInfo(), "WsPingCfg, cntMin: {}, cntMax: {}, lenMin: {}, lenMax: {}", cfg.cntMin, cfg.cntMax,
                  cfg.lenMin, cfg.lenMax);
    // The last argument makes both timers repeat. They are started from posted messages, so not
    // before the thread gets to handle them.
    PostLambda([this] { RunDelayed([this] { PrintStatus(); }, c_statusIntervalMs, true); });
    PostLambda([this] { RunDelayed([this] { KeyCheck(); }, c_keyCheckMs, true); });
}

// The connection goes before the server that accepted it. The in-process client comes last: its
// destructor stops its thread and waits for it.
Server::~Server() {
    m_sendHistory.clear();
    m_client.reset();
    m_server.reset();
    m_localClient.reset();
}

void Server::WsOnStartListen(ObWebSock::WebSocketSrv&, const ObNet::HostAddr& addr) { StartClient(addr.port); }

// The port is the one the system picked, known only once the server listens, so the client cannot
// be started from the constructor.
void Server::StartClient(int port) {
    if (m_clientPlace == ClientPlace::InProcess) {
        m_localClient = std::make_unique<LocalClient>(port);
        return;
    }
    const std::vector<std::wstring> args = {L"/entry", L"WsSockPingClient", std::to_wstring(port)};
    const Platform::ProcExecResult res = Platform::StartProcExec(Utils::ExeName::Instance().GetExeName(), args,
                                                                 Utils::EnvVariables::Current().Entries());
    if (!res.m_proc) Fail("check failed: res.m_process (" + Utils::WideToUtf8(res.m_error) + ")");
}

void Server::WsOnNewConnection(ObWebSock::WebSocketSrv&, ObWebSock::WebSockHandle& handle) {
    // m_client is never cleared before destruction, so one run accepts one connection, and a later
    // one fails the ping.
    if (!Check(!m_client, "!m_client")) return;
    m_client = std::make_unique<ObWebSock::WebSocket>(static_cast<ObWebSock::IWebSockEvents&>(*this), handle);
}

void Server::WsOnServerError(ObWebSock::WebSocketSrv&, const ObWebSock::WsError& error) {
    Fail("No return! server error: " + Utils::WideToUtf8(error.ToString()));
}

void Server::WsOnConnected(ObWebSock::WebSocket&) { StartSendCycle(); }

// Next(76) adds 0 to 75 to the 25, which gives the pause of 25 to 100 ms.
void Server::StartSendCycle() {
    const int delayMs = 25 + static_cast<int>(m_random.Next(76));
    RunDelayed([this] { SendCycle(); }, delayMs, false);
}

void Server::SendCycle() {
    // This runs from a timer, so the ping may have failed since the cycle was scheduled.
    if (m_failed || !m_client) return;
    if (!Check(m_sendHistory.empty(), "m_sendHistory.empty()")) return;
    const WsPingCfg& cfg = GetWsPingCfg();
    // The + 1 makes the upper bound inclusive: with the defaults 1 and 5, Next(5) gives 0 to 4 and
    // the count is 1 to 5. The length below is drawn the same way.
    const std::uint32_t count = static_cast<std::uint32_t>(cfg.cntMin) + m_random.Next(static_cast<std::uint32_t>(cfg.cntMax - cfg.cntMin + 1));
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t len = static_cast<std::uint32_t>(cfg.lenMin) + m_random.Next(static_cast<std::uint32_t>(cfg.lenMax - cfg.lenMin + 1));
        const std::wstring text = Utils::AnsiToWide(m_random.GenerateString(len));
        m_client->Send(ObWebSock::WsData(text));
        // Echoes carry no number and are matched by position alone, so the queue must keep the
        // order of sending.
        m_sendHistory.emplace_back(Platform::GetTickCount(), text);
    }
}

void Server::WsOnData(ObWebSock::WebSocket&, const ObWebSock::WsData& data) {
    if (!Check(data.m_isTextMessage, "m_isTextMessage")) return;
    OnRecv(data.GetTextMessage());
}

void Server::OnRecv(const std::wstring& text) {
    if (!Check(!m_sendHistory.empty(), "!m_sendHistory.empty()")) return;
    // A copy, because pop_front destroys the element while its text and time are still needed.
    const auto sent = m_sendHistory.front();
    m_sendHistory.pop_front();
    if (!Check(text == sent.second, "recvData == i.second")) return;
    // Unsigned subtraction stays right when the tick counter wraps: sent at 4294967290 and
    // received at 10 gives 16 ms.
    const std::uint32_t roundTrip = Platform::GetTickCount() - sent.first;
    if (roundTrip > c_delayReportMs) Print(fmt::format("delay {}", roundTrip));
    m_stats.Add(static_cast<int>(roundTrip));
    // Only the echo that empties the queue schedules a cycle, so cycles never overlap and
    // SendCycle finds the history empty.
    if (m_sendHistory.empty()) StartSendCycle();
}

void Server::PrintStatus() {
    // The empty case is separate because the average divides by the count.
    const std::string text = m_stats.Empty() ? std::string("(none)")
                                             : fmt::format("count {}, avg {} ms, max {} ms", m_stats.Count(),
                                                           m_stats.Sum() / m_stats.Count(), m_stats.Max());
    Print("status: " + text);
}

// A key is a normal end: the thread stops without Fail, so the failure function is not called.
void Server::KeyCheck() {
    if (Platform::GetKeyNoWait() <= 0) return;
    PrintStatus();
    getMsgThread().Stop();
}

void Server::WsOnError(ObWebSock::WebSocket&, const ObWebSock::WsError& error) {
    Fail("No return! connection error: " + Utils::WideToUtf8(error.ToString()));
}

bool Server::Check(bool condition, const char* text) {
    if (!condition) Fail(std::string("check failed: ") + text);
    return condition;
}

// Only the first failure is printed and reported; errors that follow while the thread is stopping
// return at once. The failure function runs before Stop, so its effect is there when a waiting
// owner goes on.
void Server::Fail(const std::string& text) {
    if (m_failed) return;
    m_failed = true;
    Print("WsPing failed: " + text);
    if (m_onFailure) m_onFailure(text);
    getMsgThread().Stop();
}

}  // namespace AppVdi::Extras::WsPing
