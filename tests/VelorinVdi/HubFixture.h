#pragma once

// A hub on a message thread of its own, as a run mode runs it, between a fake WebSocket
// transport (the local peer) and a fake channel transport (the far side). The process's
// set-up is made once from a configuration of the test's own (so each test that uses it
// runs in a process of its own, as CTest runs them). Its clock and timers are the test's:
// time moves only when the test calls Advance.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/make_shared.hpp>

#include "AppUtils/AppSetupInstance.h"
#include "FakeMbcTransp.h"
#include "FakeTiming.h"
#include "FakeWsTransp.h"
#include "ObLogV2/LogCapture.h"
#include "ObLogV2/ObLogLevelsV2.h"
#include "Support/ScopedEnv.h"
#include "Support/TempDir.h"
#include "Utils/ExeName.h"
#include "Utils/JsonNode.h"
#include "Utils/StringUtils.h"
#include "VelorinVdi/Common/Manager.h"
#include "iCore/MsgThreadFn.h"
#include "iCore/ThreadRunnerFunc.h"

namespace HubTesting {

using MediaBridgeControl::TranspState;
using VelorinVdi::Common::IWsTransp;
using VelorinVdi::Common::Manager;
using VelorinVdi::Common::ManagerEnv;
using WsLegTesting::FakeWsTransp;

// A loopback port that was free a moment ago, so that the hub's external-command port (the
// listen port + 5) is an ephemeral one.
inline int FreePort() {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::address_v4::loopback(), 0});
    return acceptor.local_endpoint().port();
}

// "<type>" and the values that matter of each text the peer got: "transport_state true
// false true" (connected, remote_connected, resuming), "error bad_state_for_send 7" (name,
// id_orig), "recv 5 hello" (id_orig, data), "status false ''", "response_info ''".
inline std::string Summary(const std::wstring& text) {
    const Utils::JsonNode node(text);
    const std::wstring type = node[L"type"].ValueToString();
    std::wstring s = type;
    // "resuming" and the status's "vdi_info" are written only when set.
    auto add = [&](const wchar_t* key, const wchar_t* absent = nullptr) {
        const auto found = node.FindByPath(key);
        s += L" " + (found || absent == nullptr ? node[key].ValueToString() : std::wstring(absent));
    };
    if (type == L"transport_state") {
        add(L"connected");
        add(L"remote_connected");
        add(L"resuming", L"false");
    } else if (type == L"error") {
        add(L"name");
        add(L"id_orig");
    } else if (type == L"recv") {
        add(L"id_orig");
        add(L"data");
    } else if (type == L"status") {
        add(L"vdi_detected");
        const auto info = node.FindByPath(L"vdi_info");
        s += L" '" + (info ? info->ValueToString() : std::wstring()) + L"'";
    } else if (type == L"response_info") {
        s += L" '" + node[L"vdi_info"].ValueToString() + L"'";
    }
    return Utils::WideToUtf8(s);
}

class HubOnThread : public testing::Test {
protected:
    ~HubOnThread() override {
        if (m_runner) {
            OnThread([this] {
                m_hub.reset();
                m_ws.reset();
            });
        }
    }

    // The process's set-up over a configuration with these lines.
    void Configure(const std::string& lines) {
        const char* argv[] = {"VelorinVdiTests", nullptr};
        if (!Utils::ExeName::IsInitialized()) Utils::ExeName::Init(1, argv, "{", "}");
        const std::filesystem::path data = m_dir / "data";
        std::filesystem::create_directories(data);
        m_dataHome.emplace("XDG_DATA_HOME", data.string());
        const int listenPort = std::max(FreePort(), 6) - 5;
        const auto config =
            m_dir.WriteFile("config.ini", "VelVdiWebSocketListenPort = " + std::to_string(listenPort) + "\n" + lines);
        static_cast<void>(AppUtils::AppSetupInit({Utils::Utf8ToWide(config.string())}));
    }

    // The hub with the peer connected or not, over a channel transport in the given state
    // (none at all when vchState is empty).
    void Start(bool isServer, bool wsConnected, std::optional<TranspState> vchState,
               std::optional<VdiCommon::VdiInfo> vdiInfo = std::nullopt) {
        m_log.SetLevel(ObLogV2::LevelToMask(7), true);
        m_far.emplace(!isServer, m_farLog);
        m_runner = std::make_unique<iCore::ThreadRunnerFunc>(
            iCore::ThreadRunnerFuncProfile(iCore::RunnerDestructor::Stop, "HubTest"), [&](iCore::MsgThread& t) {
                m_thread = &t;
                m_ws = std::make_unique<FakeWsTransp>(wsConnected);
                ManagerEnv env{isServer,
                               m_log,
                               m_ws.get(),
                               [this, vchState, vdiInfo](ObLogV2::Log&, MediaBridgeControl::IMbcTranspEvents& ev) {
                                   VelorinVdi::Common::TranspResult result;
                                   if (vdiInfo) result.m_vdiInfo = *vdiInfo;
                                   if (vchState) {
                                       auto transp = boost::make_shared<FakeMbcTransp>(ev, *vchState);
                                       m_vch = transp.get();
                                       result.m_transp = transp;
                                   }
                                   return result;
                               },
                               [this](const std::string& text) { Record("status: " + text); },
                               [this](const VelorinVdi::Common::VdiEnd& end) {
                                   Record(end.which() == 0 ? "end: VdiDisc" : "end: VdiFatalErr");
                               },
                               std::nullopt};  // the tests call the commands directly
                m_hub = std::make_unique<Manager>(env, m_timing.Make());
            });
        Flush();
    }

    void OnThread(const boost::function<void()>& fn) { iCore::MsgThreadFnBlocked(*m_thread, fn); }
    // Moves the hub's clock on by ms, running its timers that fall due.
    void Advance(int ms) {
        OnThread([&] { m_timing.Advance(ms); });
    }
    // Runs what the thread has queued so far (the legs' and the hub's posted starts).
    void Flush() {
        for (int i = 0; i < 3; ++i) OnThread([] {});
    }
    void Peer(const std::wstring& json) {
        OnThread([&] { m_ws->Fire(IWsTransp::EvData{json}); });
    }
    void PeerState(bool connected) {
        OnThread([&] { m_ws->Fire(IWsTransp::EvState{connected}); });
    }
    void Vch(TranspState state) {
        OnThread([&] { m_vch->SetState(state); });
    }
    template <class T>
    void FromFar(const T& object, std::uint32_t contextToDispatch = 0) {
        OnThread([&] { m_vch->Receive(m_far->Pack(object, contextToDispatch)); });
    }
    // The far side tells that it knows DataTaken and DataRefused (with a count of none), so
    // that they go to it on this connection.
    void FarCounts() {
        VelorinVdi::VirtChTunnel::DataTaken none;
        FromFar(none);
    }
    // What the far side got since the last call.
    std::vector<FarSide::Received> FarGot() {
        std::vector<FarSide::Received> got;
        OnThread([&] {
            got = m_far->Decode(m_vch->m_sent);
            m_vch->m_sent.clear();
        });
        return got;
    }
    // The peer's texts since the last call, summarised.
    std::vector<std::string> PeerGot() {
        const std::vector<std::wstring> texts = m_ws->Texts();
        std::vector<std::string> out;
        for (std::size_t i = m_peerSeen; i < texts.size(); ++i) out.push_back(Summary(texts[i]));
        m_peerSeen = texts.size();
        return out;
    }
    std::vector<std::string> Lines(const std::string& tag) {
        std::vector<std::string> lines;
        OnThread([&] { lines = m_captured.Lines(tag); });
        return lines;
    }
    std::vector<std::string> Sinks() {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_sinks;
    }

    Testing::TempDir m_dir;
    std::optional<Testing::ScopedEnv> m_dataHome;
    LogTesting::CapturedRoot m_captured;
    ObLogV2::Log m_log{m_captured.R(), "Hub", ObLogV2::CtorMode::Unique, ObLogV2::ChildrenDetach::Forbid};
    ObLogV2::Log m_farLog{m_captured.R(), "Far", ObLogV2::CtorMode::Unique, ObLogV2::ChildrenDetach::Forbid};
    std::optional<FarSide> m_far;
    iCore::MsgThread* m_thread = nullptr;
    std::unique_ptr<FakeWsTransp> m_ws;
    FakeMbcTransp* m_vch = nullptr;
    std::unique_ptr<Manager> m_hub;
    TimingTesting::FakeTiming m_timing;  // on the hub's thread only
    std::unique_ptr<iCore::ThreadRunnerFunc> m_runner;
    std::size_t m_peerSeen = 0;

private:
    void Record(const std::string& text) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_sinks.push_back(text);
    }

    std::mutex m_mutex;
    std::vector<std::string> m_sinks;
};

inline std::wstring SendJson(std::int64_t id, const std::wstring& data) {
    return L"{\"ver\": \"1.1\", \"type\": \"send\", \"id\": " + std::to_wstring(id) + L", \"data\": \"" + data + L"\"}";
}

}  // namespace HubTesting
