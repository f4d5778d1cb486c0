// The host service's relay of one session between the desktop application's socket and its
// user process's socket, driven by a script of steps: frames from either side (small, or up
// to 2 MB, so that the waiting, in-flight and hard byte bounds are crossed), the user
// process attaching, the layer reporting writes, texts of the session itself, the user
// process's connection failing (its socket handing back what it had not delivered) and the
// desktop application's connection closing. The desktop application's frames are "send"s,
// each of its own id. Checks:
// - each side gets its frames unchanged, in order, each once; nothing after its close;
// - nothing is lost: every frame offered was delivered, still waits, was counted dropped or
//   given up; every "send" not delivered is refused with its id, once (the refusals go to
//   the desktop application in turn), unless it came after the close was asked for; a run
//   of other drops is told with one error, no more errors than drops;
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
#include <vector>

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

// Frames are "<number>|<body>", or "send"s whose id is the number; the numbers rise across
// the whole script.
std::uint64_t Number(const std::string& text) {
    constexpr std::string_view c_id = "{\"id\":";
    if (text.rfind(c_id, 0) == 0) return std::stoull(text.substr(c_id.size()));
    const std::size_t bar = text.find('|');
    Check(bar != std::string::npos);
    return std::stoull(text.substr(0, bar));
}

class Socket : public AppVdi::WinService::IRelaySocket {
public:
    void SendText(const std::wstring&) override { __builtin_trap(); }  // relayed frames keep their UTF-8
    void SendFrame(const ObWebSock::WsData& frame) override {
        Check(frame.IsText() && !m_closed);
        const std::string& text = frame.GetTextUtf8();
        const std::uint64_t number = Number(text);
        Check(number > m_last && text.size() == m_expectedSize(number));
        m_last = number;
        ++m_received;
        Check(m_inFlight.size() < SessionRelay::c_maxInFlight);
        Check(m_inFlight.empty() || m_inFlightBytes + text.size() <= SessionRelay::c_inFlightBytes);
        m_inFlight.push_back(frame);
        m_inFlightBytes += text.size();
    }
    void HoldReading(bool hold) override {
        Check(hold != m_held);
        m_held = hold;
    }
    void Close(std::uint16_t code, const std::string& reason) override {
        Check(!m_closed && code == 1011 && reason == "lost");
        m_closed = true;
    }
    // The layer wrote its oldest frame; false when it holds none.
    bool Written() {
        if (m_inFlight.empty()) return false;
        m_inFlightBytes -= m_inFlight.front().GetTextUtf8().size();
        m_inFlight.pop_front();
        return true;
    }
    // The connection fails: the frames it holds from the delivered-th on come back.
    std::vector<ObWebSock::WsData> Fail(std::size_t delivered) {
        delivered = std::min(delivered, m_inFlight.size());
        std::vector<ObWebSock::WsData> back(m_inFlight.begin() + static_cast<std::ptrdiff_t>(delivered),
                                            m_inFlight.end());
        m_inFlight.clear();
        m_inFlightBytes = 0;
        return back;
    }

    std::function<std::size_t(std::uint64_t)> m_expectedSize;
    std::uint64_t m_last = 0;
    std::uint64_t m_received = 0;
    bool m_held = false;
    bool m_closed = false;

private:
    std::deque<ObWebSock::WsData> m_inFlight;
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
    std::uint64_t next = 1, offered = 0, sends = 0, handedBack = 0, afterClose = 0, errors = 0;
    std::map<std::int64_t, int> refused;  // by id
    bool lost = false, closeAsked = false;

    // A frame of about the given size; with a body that starts with the script's own bytes
    // (as characters up to U+00FF, so some take two bytes; none the JSON of a "send" would
    // have to escape), or in ASCII only.
    const auto frame = [&](std::size_t bytes, std::size_t at, bool ascii, bool send) {
        std::string text =
            send ? "{\"id\":" + std::to_string(next) + ",\"type\":\"send\",\"data\":\"" : std::to_string(next) + "|";
        for (const char c : script.substr(std::min(at, script.size()), ascii ? 0 : 16)) {
            const auto b = static_cast<unsigned char>(c);
            if (b < 0x20 || b == '"' || b == '\\') {
                text += 'c';
            } else if (b < 0x80) {
                text += c;
            } else {
                text += static_cast<char>(0xC0 | (b >> 6));
                text += static_cast<char>(0x80 | (b & 0x3F));
            }
        }
        const std::size_t end = send ? 2 : 0;  // the closing "}
        if (text.size() + end < bytes) text.append(bytes - text.size() - end, 'x');
        if (send) text += "\"}";
        sizes[next++] = text.size();
        ++offered;
        return text;
    };
    std::unique_ptr<SessionRelay> relayHolder;
    // The session answers each refused "send" to the desktop application, as the service does.
    relayHolder = std::make_unique<SessionRelay>(
        TheLog(), js, [&errors](const std::wstring&) { ++errors; },
        [&](std::int64_t id, const std::wstring&) {
            ++refused[id];
            const std::string text = frame(64, 0, true, false);
            relayHolder->SendToJs(std::wstring(text.begin(), text.end()));
        });
    SessionRelay& relay = *relayHolder;

    // Step: two bytes, what and how much (the high bit of how much: units of 16 KiB).
    for (std::size_t pos = 0; pos + 1 < script.size() && pos < 2 * 512; pos += 2) {
        const auto what = static_cast<std::uint8_t>(script[pos]);
        const auto much = static_cast<std::uint8_t>(script[pos + 1]);
        std::size_t bytes = (much & 0x80) != 0 ? (much & 0x7F) * std::size_t{16 * 1024} : much;
        if (obedient) bytes = std::min<std::size_t>(bytes, SessionRelay::c_earlyHighWater.m_bytes / 4 - 64);
        switch (what % 9) {
            case 0:
                if (obedient && relay.Holds(SockId::Js)) break;
                ++sends;
                if (closeAsked) ++afterClose;
                relay.OnFrame(SockId::Js, ObWebSock::WsData::FromUtf8(frame(bytes, pos, false, true)));
                break;
            case 1:
                if (!relay.HasUser() || lost || (obedient && relay.Holds(SockId::User))) break;
                relay.OnFrame(SockId::User, ObWebSock::WsData::FromUtf8(frame(bytes, pos, false, false)));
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
                if (obedient && closeAsked) break;  // dropped: nothing goes after the close
                const std::string text = frame(std::min<std::size_t>(bytes, 4096), pos, true, false);
                relay.SendToJs(std::wstring(text.begin(), text.end()));
                break;
            }
            case 6:
                // Binary frames and frames from no socket of the session are not relayed. A frame
                // holds at least one byte (a byte array of none is no frame).
                relay.OnFrame(SockId::Js,
                              ObWebSock::WsData(Utils::ByteArray(std::string(std::max<std::size_t>(much, 1), 'b'))));
                relay.OnFrame(SockId::Unknown, ObWebSock::WsData::FromUtf8("0|stray"));
                break;
            case 7: {
                // The user process's connection fails: of what its socket holds, the first
                // frames were read and handled, the next ones may not have been, the rest were
                // not written.
                if (!relay.HasUser() || lost) break;
                const std::vector<ObWebSock::WsData> back = user.Fail(much & 0x0F);
                handedBack += back.size();
                const std::size_t unread = std::min<std::size_t>(much >> 4, back.size());
                relay.OnUserUnread({back.begin(), back.begin() + static_cast<std::ptrdiff_t>(unread)});
                relay.OnUserUnsent({back.begin() + static_cast<std::ptrdiff_t>(unread), back.end()});
                relay.UserLost(L"lost");
                lost = true;
                Check(relay.IsUserLost() && relay.Waiting(SockId::User) == 0 && relay.EarlyFrames() == 0);
                break;
            }
            default:
                if (!lost || closeAsked) break;
                closeAsked = true;
                relay.CloseJs(1011, "lost");
                break;
        }
        Check(js.m_held == relay.Holds(SockId::Js) && user.m_held == relay.Holds(SockId::User));
        Check(!js.m_closed || relay.Waiting(SockId::Js) == 0);
        const std::uint64_t accounted = js.m_received + user.m_received - handedBack + relay.Waiting(SockId::Js) +
                                        (relay.HasUser() ? relay.Waiting(SockId::User) : 0) + relay.EarlyFrames() +
                                        relay.Dropped() + relay.GivenUp();
        Check(accounted == offered);
        // Each "send": delivered, waiting for the user process, refused with its id, or past the close.
        std::uint64_t refusals = 0;
        for (const auto& [id, times] : refused) {
            Check(times == 1 && id > 0 && static_cast<std::uint64_t>(id) < next);
            ++refusals;
        }
        Check(sends == user.m_received - handedBack + refusals + afterClose +
                           (lost ? 0 : relay.Waiting(SockId::User) + relay.EarlyFrames()));
        Check(errors <= relay.Dropped());
        if (obedient) Check(relay.Dropped() == 0);
    }
    return 0;
}
