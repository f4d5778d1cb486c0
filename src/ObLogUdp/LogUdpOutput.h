#pragma once

// A log device that sends every line as UDP datagrams to one address: pieces of at most
// 512 bytes of the line's UTF-8 text, each but the last followed by "[...]". Sending runs
// on the output's own thread "log-udp-sock"; the thread that logs only copies the line and
// posts it, so logging never waits for the network.
//
// The lines go out as plain text: unless the creator allows any target (debug mode), the
// output sends only to a numeric loopback address and refuses every other target (it then
// sends nothing; Refusal() says why, for the set-up to log).
//
// A burst beyond the socket's send queue drops the lines that find the queue full; the
// first drop is logged once, Info() counts them, and sending goes on as the queue drains.
// A socket error stops the output for good.
//
// Create and destroy it outside the log root's lock: both wait for its thread, which may be
// logging at that moment.
//
// Usage:
//     auto udp = std::make_shared<ObLogUdp::LogUdpOutput>("127.0.0.1:5140", debugMode);
//     if (!udp->Refusal().empty()) log.Add(ObLogV2::TagWarning(), "{}", udp->Refusal());

#include <memory>
#include <string>
#include <string_view>

#include "ObLogV2/ObLogDirectionsV2.h"

namespace iCore {
class ThreadRunnerFunc;
}

namespace ObLogUdp {

class LogUdpOutput : public ObLogV2::IOutputDevice {
public:
    // addressText: "host:port", for example 192.168.1.20:5140. Returns once the output's
    // thread and socket exist (or at once when the target is refused).
    explicit LogUdpOutput(const std::string& addressText, bool allowAnyTarget = false);
    ~LogUdpOutput() override;

    LogUdpOutput(const LogUdpOutput&) = delete;
    LogUdpOutput& operator=(const LogUdpOutput&) = delete;

    void Write(const std::wstring& line) override;
    bool AcceptsUtf8() const override { return true; }
    void WriteUtf8(std::string_view line) override;
    // "<address> enabled|disabled ok|blocked", then ", <n> dropped" once lines were dropped
    // because the socket's send queue was full; or "<address> refused".
    std::wstring Info() override;

    // Lines processed while disabled are dropped. Returns the previous value.
    bool SetEnabled(bool value);
    // Empty while the output may send; else why it refused its target.
    const std::string& Refusal() const { return m_refusal; }

    struct State;
    class Body;

private:
    void Post(std::string utf8Line);

    const std::string m_addressText;
    std::string m_refusal;
    std::shared_ptr<State> m_state;  // the flags, shared with the body
    Body* m_body = nullptr;          // owned by the output's thread
    std::unique_ptr<iCore::ThreadRunnerFunc> m_runner;
};

}  // namespace ObLogUdp
