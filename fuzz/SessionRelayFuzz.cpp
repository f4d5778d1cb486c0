// The host service's relay of one session between the desktop application's socket and its
// user process's socket, driven by a script of steps: frames from either side (small, or up
// to 2 MB, so that the waiting, in-flight and hard byte bounds are crossed), the user
// process attaching, the layer reporting writes, texts of the session itself. Checks:
// - each side gets its frames unchanged, in order, each once;
// - nothing is lost: every frame offered was delivered, still waits or was counted dropped,
//   and a run of drops is told with one error, no more errors than drops;
// - the layer never holds more than the bounds allow, and the holds it was told match;
// - a peer that stops sending while its socket is held, with frames that fit, loses none.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "AppVdi/WinService/SessionRelay.h"
#include "FuzzSupport.h"
#include "ObLogV2/ObLogLevelsV2.h"
#include "ObLogV2/ObLogRootV2.h"

namespace {

using AppVdi::WinService::SessionRelay;
using AppVdi::WinService::SockId;

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

// The relay's cost of a text: four bytes a character (bytes that start a character).
std::size_t Cost(const std::string& utf8) {
    return 4 * static_cast<std::size_t>(std::count_if(
                   utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Frames are "<number>|<body>"; the numbers rise across the whole script.
std::uint64_t Number(const std::string& text) {
    const std::size_t bar = text.find('|');
    Check(bar != std::string::npos);
    return std::stoull(text.substr(0, bar));
}

class Socket : public AppVdi::WinService::IRelaySocket {
public:
    void SendText(const std::wstring&) override { __builtin_trap(); }  // relayed frames keep their UTF-8
    void SendFrame(const ObWebSock::WsData& frame) override {
        Check(frame.IsText());
        const std::string& text = frame.GetTextUtf8();
        const std::uint64_t number = Number(text);
        Check(number > m_last && text.size() == m_expectedSize(number));
        m_last = number;
        ++m_received;
        const std::size_t cost = Cost(text);
        Check(m_inFlight.size() < SessionRelay::c_maxInFlight);
        Check(m_inFlight.empty() || m_inFlightBytes + cost <= SessionRelay::c_inFlightBytes);
        m_inFlight.push_back(cost);
        m_inFlightBytes += cost;
    }
    void HoldReading(bool hold) override {
        Check(hold != m_held);
        m_held = hold;
    }
    // The layer wrote its oldest frame; false when it holds none.
    bool Written() {
        if (m_inFlight.empty()) return false;
        m_inFlightBytes -= m_inFlight.front();
        m_inFlight.pop_front();
        return true;
    }

    std::function<std::size_t(std::uint64_t)> m_expectedSize;
    std::uint64_t m_last = 0;
    std::uint64_t m_received = 0;
    bool m_held = false;

private:
    std::deque<std::size_t> m_inFlight;
    std::size_t m_inFlightBytes = 0;
};

struct Logs {
    Logs() {
        Fuzz::Silence(root);
        log.SetLevel(ObLogV2::LevelToMask(16), true);
    }
    ObLogV2::LogRoot root;
    ObLogV2::Log log{root.RootNode(), "Relay", ObLogV2::CtorMode::Unique, ObLogV2::ChildrenDetach::Forbid};
};

const ObLogV2::Log& TheLog() {
    static const Logs* const logs = new Logs();
    return logs->log;
}

}  // namespace

VDI_FUZZ_TARGET {
    Fuzz::SetUp();
    Fuzz::Input input(data, size);
    // Bit 0: the peers obey the holds and send frames that fit the bounds (no drop allowed).
    const bool obedient = (input.Byte() & 1) != 0;
    const std::string_view script = input.Rest();

    std::map<std::uint64_t, std::size_t> sizes;
    const auto expected = [&sizes](std::uint64_t number) { return sizes.at(number); };
    Socket js, user;
    js.m_expectedSize = expected;
    user.m_expectedSize = expected;
    std::uint64_t errors = 0;
    SessionRelay relay(TheLog(), js, [&errors](const std::wstring&) { ++errors; });
    std::uint64_t next = 1, offered = 0;

    // A frame of about the given size; with a body that starts with the script's own bytes
    // (as characters up to U+00FF, so some take two bytes), or in ASCII only.
    const auto frame = [&](std::size_t bytes, std::size_t at, bool ascii) {
        std::string text = std::to_string(next) + "|";
        for (const char c : script.substr(std::min(at, script.size()), ascii ? 0 : 16)) {
            const auto b = static_cast<unsigned char>(c);
            if (b < 0x80) {
                text += c;
            } else {
                text += static_cast<char>(0xC0 | (b >> 6));
                text += static_cast<char>(0x80 | (b & 0x3F));
            }
        }
        if (text.size() < bytes) text.append(bytes - text.size(), 'x');
        sizes[next++] = text.size();
        ++offered;
        return text;
    };
    // Step: two bytes, what and how much (the high bit of how much: units of 16 KiB).
    for (std::size_t pos = 0; pos + 1 < script.size() && pos < 2 * 512; pos += 2) {
        const auto what = static_cast<std::uint8_t>(script[pos]);
        const auto much = static_cast<std::uint8_t>(script[pos + 1]);
        std::size_t bytes = (much & 0x80) != 0 ? (much & 0x7F) * std::size_t{16 * 1024} : much;
        if (obedient) bytes = std::min<std::size_t>(bytes, SessionRelay::c_earlyHighWater.m_bytes / 4 - 64);
        switch (what % 7) {
            case 0:
                if (obedient && relay.Holds(SockId::Js)) break;
                relay.OnFrame(SockId::Js, ObWebSock::WsData::FromUtf8(frame(bytes, pos, false)));
                break;
            case 1:
                if (!relay.HasUser() || (obedient && relay.Holds(SockId::User))) break;
                relay.OnFrame(SockId::User, ObWebSock::WsData::FromUtf8(frame(bytes, pos, false)));
                break;
            case 2:
                if (!relay.HasUser()) relay.AttachUser(user);
                break;
            case 3:
                if (js.Written()) relay.OnWritten(SockId::Js);
                break;
            case 4:
                if (relay.HasUser() && user.Written()) relay.OnWritten(SockId::User);
                break;
            case 5: {
                const std::string text = frame(std::min<std::size_t>(bytes, 4096), pos, true);
                relay.SendToJs(std::wstring(text.begin(), text.end()));
                break;
            }
            default:
                // Binary frames and frames from no socket of the session are not relayed. A frame
                // holds at least one byte (a byte array of none is no frame).
                relay.OnFrame(SockId::Js,
                              ObWebSock::WsData(Utils::ByteArray(std::string(std::max<std::size_t>(much, 1), 'b'))));
                relay.OnFrame(SockId::Unknown, ObWebSock::WsData::FromUtf8("0|stray"));
                break;
        }
        Check(js.m_held == relay.Holds(SockId::Js) && user.m_held == relay.Holds(SockId::User));
        const std::uint64_t accounted = js.m_received + user.m_received + relay.Waiting(SockId::Js) +
                                        (relay.HasUser() ? relay.Waiting(SockId::User) : 0) + relay.EarlyFrames() +
                                        relay.Dropped();
        Check(accounted == offered);
        Check(errors <= relay.Dropped() && (errors == 0) == (relay.Dropped() == 0));
        if (obedient) Check(relay.Dropped() == 0);
    }
    return 0;
}
