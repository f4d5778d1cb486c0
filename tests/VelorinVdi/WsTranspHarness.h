#pragma once

// Loopback harness of the bridge's WebSocket transports: each transport on a message thread
// of its own, its events and its log lines written into one journal that the test thread
// waits on.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/variant.hpp>

#include "ObLogV2/LogCapture.h"
#include "ObLogV2/ObLogLevelsV2.h"
#include "Support/Journal.h"
#include "Utils/StringUtils.h"
#include "VelorinVdi/Common/IWsTransp.h"
#include "iCore/MsgThreadFn.h"
#include "iCore/ThreadRunnerFunc.h"

namespace WsTranspTesting {

using Testing::Journal;

// "state 1", "data <text>", "error <text>", "listen <port>", "resumed <refused>", "backlog 1".
struct EventText : boost::static_visitor<std::string> {
    using T = VelorinVdi::Common::IWsTransp;
    std::string operator()(const T::EvState& e) const { return e.connected ? "state 1" : "state 0"; }
    std::string operator()(const T::EvData& e) const { return "data " + e.Utf8(); }
    std::string operator()(const T::EvError& e) const { return "error " + Utils::WideToUtf8(e.text); }
    std::string operator()(const T::EvStartListening& e) const { return "listen " + std::to_string(e.addr.port); }
    std::string operator()(const T::EvResumed& e) const { return "resumed " + std::to_string(e.refused); }
    std::string operator()(const T::EvBacklog& e) const { return e.full ? "backlog 1" : "backlog 0"; }
    // "refused <n>: <text>|<text>...: <reason>"
    std::string operator()(const T::EvRefused& e) const {
        std::string texts;
        for (const ObWebSock::WsData& text : e.texts) texts += (texts.empty() ? "" : "|") + text.GetTextUtf8();
        return "refused " + std::to_string(e.texts.size()) + ": " + texts + ": " + Utils::WideToUtf8(e.reason);
    }
};

// One transport on its own message thread. Its events go to the journal as "<name> <event>",
// its log lines as "<name>log <text>".
template <class T>
class TranspHost {
public:
    TranspHost(const std::string& name, Journal& journal)
        : m_name(name),
          m_journal(journal),
          m_runner(iCore::ThreadRunnerFuncProfile(iCore::RunnerDestructor::Stop, name),
                   [this](iCore::MsgThread& thread) { m_thread = &thread; }) {
        m_log.R().SetLevel(ObLogV2::LevelToMask(8), true);  // up to Info and the traces
        m_log.m_device->m_onWrite = [this](const std::wstring& line) {
            m_journal.Add(m_name + "log " + Utils::WideToUtf8(line));
        };
    }
    ~TranspHost() { Destroy(); }

    // Makes the transport on its thread and subscribes to it.
    void Make(const std::function<std::unique_ptr<T>(ObLogV2::Log&)>& make) {
        On([this, make] {
            m_transp = make(m_log.R());
            m_sub = m_transp->Subscribe([this](VelorinVdi::Common::IWsTransp::Event ev) {
                m_journal.Add(m_name + " " + boost::apply_visitor(EventText(), ev));
            });
        });
    }
    void Destroy() {
        On([this] {
            m_sub.Reset();
            m_transp.reset();
        });
    }

    void On(const std::function<void()>& fn) { iCore::MsgThreadFnBlocked(*m_thread, fn); }
    void Send(const std::wstring& text) {
        On([this, text] { m_transp->Send(text); });
    }
    void SendUtf8(const std::string& text) {
        On([this, text] { m_transp->SendUtf8(text); });
    }
    bool IsConnected() {
        bool connected = false;
        On([this, &connected] { connected = m_transp->IsConnected(); });
        return connected;
    }
    T& Transp() { return *m_transp; }

private:
    std::string m_name;
    Journal& m_journal;
    LogTesting::CapturedRoot m_log;
    iCore::MsgThread* m_thread = nullptr;
    iCore::ThreadRunnerFunc m_runner;
    std::unique_ptr<T> m_transp;
    Utils::NotificationHandle m_sub;
};

}  // namespace WsTranspTesting
