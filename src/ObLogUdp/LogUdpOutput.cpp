#include "ObLogUdp/LogUdpOutput.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <utility>

#include <boost/shared_ptr.hpp>
#include <fmt/format.h>
#include <fmt/xchar.h>

#include "ObLogUdp/LogUdpDatagrams.h"
#include "ObLogV2/ObLogNodeV2.h"
#include "ObLogV2/ObLogRootV2.h"
#include "ObLogV2/ObLogTagV2.h"
#include "ObNet/HostAddr.h"
#include "ObNet/UdpSocket.h"
#include "Utils/ByteArray.h"
#include "Utils/SafeRef.h"
#include "Utils/StringUtils.h"
#include "iCore/MsgTemplates.h"
#include "iCore/ThreadRunnerFunc.h"

namespace ObLogUdp {

struct LogUdpOutput::State {
    std::atomic<bool> m_enabled{true};
    std::atomic<bool> m_blocked{false};       // set by the first socket error, never cleared
    std::atomic<std::uint64_t> m_dropped{0};  // lines refused by the socket's full send queue
};

// Owns the socket; made, used and destroyed on the output's thread.
class LogUdpOutput::Body : public iCore::MsgObject, public ObNet::IUdpSocketToUser {
public:
    Body(iCore::MsgThread& thread, std::shared_ptr<State> state, const ObNet::HostAddr& target)
        : iCore::MsgObject(thread, ThreadOwned),
          m_socket(thread, Utils::SafeRef<ObNet::IUdpSocketToUser>(this)),
          m_target(target),
          m_state(std::move(state)) {
        if (!m_socket.Bind(ObNet::HostAddr(ObNet::HostAddr::AnyV4, 0))) Block(L"cannot bind 0.0.0.0:0");
    }

    // From any thread; false when the output's thread no longer takes messages.
    bool TryPost(std::string utf8Line) {
        auto fn = [this, line = std::move(utf8Line)] { SendText(line); };
        using Fn = decltype(fn);
        auto* msg = new iCore::MsgParam<iCore::MsgObject*, void (iCore::MsgObject::*)(Fn&), Fn>(
            this, &Body::RunFunctor<Fn>, std::move(fn), true);
        if (TryPutMsgToThread(msg)) return true;
        delete msg;
        return false;
    }

private:
    void SendText(const std::string& line) {
        if (!m_state->m_enabled.load() || m_state->m_blocked.load()) return;
        for (const std::string& piece : SplitLogDatagrams(line)) {
            if (!m_socket.SendData(Utils::ByteArray(piece.data(), piece.size(), 0), m_target)) {
                Drop();  // the rest of the line too: it would arrive cut
                return;
            }
        }
    }

    // The socket's send queue is full: this line is lost and counted; the next one tries
    // again, so sending resumes once the queue drains. Only the first drop is logged.
    void Drop() {
        if (m_state->m_dropped.fetch_add(1) != 0) return;
        ObLog::Root().Add(ObLogV2::TagWarning(),
                          L"UDP device send queue full: lines are dropped while it is (the device info counts them)");
    }

    void ReceiveData(boost::shared_ptr<ObNet::SocketData> /*data*/) override {}

    void Error(boost::shared_ptr<ObNet::SocketError> error) override { Block(error->m_text); }

    // Blocked before the record is written: this output drops the record about itself.
    void Block(const std::wstring& text) {
        if (m_state->m_blocked.exchange(true)) return;
        ObLog::Root().Add(ObLogV2::TagLogError(), L"UDP device error '{}'", text);
    }

    ObNet::UdpSocket m_socket;
    ObNet::HostAddr m_target;
    std::shared_ptr<State> m_state;
};

LogUdpOutput::LogUdpOutput(const std::string& addressText, bool allowAnyTarget)
    : m_addressText(addressText), m_state(std::make_shared<State>()) {
    std::string reason;
    const std::optional<UdpLogTarget> target = ParseUdpLogTarget(addressText, &reason);
    if (!target) {
        m_refusal = "UDP log output: the address '" + addressText + "' is refused: " + reason;
        return;
    }
    if (!allowAnyTarget && !IsLoopbackV4Host(target->m_host)) {
        m_refusal = "UDP log output: the address '" + addressText +
                    "' is refused: log lines are plain text and go to a numeric loopback address only, "
                    "unless debug mode is on";
        return;
    }
    iCore::ThreadRunnerFuncProfile profile(iCore::RunnerDestructor::Stop, "log-udp-sock");
    profile.m_priority = Platform::Thread::Priority::BelowNormal;
    profile.m_anyThreadWait = true;
    try {
        const ObNet::HostAddr targetAddr(target->m_host, target->m_port);  // a "service://host" text may throw
        m_runner = std::make_unique<iCore::ThreadRunnerFunc>(
            profile, [this, targetAddr](iCore::MsgThread& thread) { m_body = new Body(thread, m_state, targetAddr); });
    } catch (const std::exception& e) {
        m_body = nullptr;
        m_refusal = "UDP log output: the address '" + addressText + "' cannot be used: " + e.what();
    }
}

LogUdpOutput::~LogUdpOutput() = default;

void LogUdpOutput::Write(const std::wstring& line) { Post(Utils::WideToUtf8(line)); }

void LogUdpOutput::WriteUtf8(std::string_view line) { Post(std::string(line)); }

void LogUdpOutput::Post(std::string utf8Line) {
    if (m_body == nullptr || utf8Line.empty()) return;
    static_cast<void>(m_body->TryPost(std::move(utf8Line)));  // refused only while the output is going
}

std::wstring LogUdpOutput::Info() {
    const std::wstring address = Utils::AnsiToWide(m_addressText);
    if (!m_refusal.empty()) return address + L" refused";
    std::wstring info = fmt::format(L"{} {} {}", address, m_state->m_enabled.load() ? L"enabled" : L"disabled",
                                    m_state->m_blocked.load() ? L"blocked" : L"ok");
    if (const std::uint64_t dropped = m_state->m_dropped.load(); dropped != 0)
        info += fmt::format(L", {} dropped", dropped);
    return info;
}

bool LogUdpOutput::SetEnabled(bool value) { return m_state->m_enabled.exchange(value); }

}  // namespace ObLogUdp
