// The WebSocket peer's messages: the protocol's reader over any text, with its logs on or
// off, through the wide entry points or the UTF-8 ones the hub uses (a frame's bytes as
// they came, a writer that hands out UTF-8); a "send" it accepts must come back unchanged
// through the writer and the reader.
#include <memory>
#include <string>
#include <utility>

#include "FuzzSupport.h"
#include "ObLogV2/ObLogLevelsV2.h"
#include "ObLogV2/ObLogRootV2.h"
#include "Utils/StringUtils.h"
#include "VelorinVdi/Ws2VirtCh/Protocol.h"

namespace {

using namespace VelorinVdi::Ws2VirtCh;

// A root of its own whose records go nowhere: the paths that build log lines run, and no
// file grows with every input.
struct Logs {
    Logs() {
        Fuzz::Silence(root);
        ObLog::Root().SetLevel(ObLogV2::LevelToMask(5), true);  // the per-message Info line
    }
    ObLogV2::LogRoot root;
    ObLogV2::Log quiet{root.RootNode(), "Quiet", ObLogV2::CtorMode::Unique, ObLogV2::ChildrenDetach::Forbid};
    ObLogV2::Log verbose{root.RootNode(), "Verbose", ObLogV2::CtorMode::Unique, ObLogV2::ChildrenDetach::Forbid};
};

Logs& TheLogs() {
    static Logs* logs = [] {
        auto* l = new Logs();
        l->quiet.SetLevel(ObLogV2::LevelToMask(5), true);
        l->verbose.SetLevel(ObLogV2::LevelToMask(16), true);
        return l;
    }();
    return *logs;
}

// The written text may be longer than what was read (escapes): the writer's own reader
// takes the default bounds.
void RoundTrip(const MsgSend& send, const ObLogV2::Log& log, bool utf8) {
    std::wstring written;
    std::string writtenUtf8;
    const std::unique_ptr<Protocol> writer =
        utf8 ? Protocol::Utf8(log, [&writtenUtf8](std::string text) { writtenUtf8 = std::move(text); })
             : std::make_unique<Protocol>(log, [&written](const std::wstring& text) { written = text; });
    writer->Send(MsgSend(send.m_data, send.m_method, send.m_id));
    const Message back = utf8 ? writer->ParseMessage(writtenUtf8) : writer->ParseMessage(written);
    const auto again = back.As<MsgSend>();
    const std::int64_t id = send.m_id == MsgBase::c_autoId ? 0 : send.m_id;
    if (!again || again->m_data != send.m_data || again->m_method != send.m_method || again->m_id != id) {
        __builtin_trap();
    }
}

}  // namespace

VDI_FUZZ_TARGET {
    Fuzz::SetUp();
    Fuzz::Input input(data, size);
    const std::uint8_t steer = input.Byte();
    const std::string_view bytes = input.Rest();
    const bool raw = (steer & 1) != 0;
    const bool utf8 = !raw && (steer & 4) != 0;
    const std::wstring text = raw ? Fuzz::RawWide(bytes) : utf8 ? std::wstring() : Utils::Utf8ToWide(bytes);
    const Logs& logs = TheLogs();
    const ObLogV2::Log& log = (steer & 2) != 0 ? logs.verbose : logs.quiet;

    Utils::JsonReader::Limits limits = Protocol::DefaultLimits();
    limits.maxTextLength = 64 * 1024;
    limits.maxValues = 4096;
    limits.maxMemory = 8 * 1024 * 1024;
    const Protocol protocol(
        log, [](const std::wstring&) {}, limits);
    std::shared_ptr<MsgSend> send;
    try {
        const Message msg = utf8 ? protocol.ParseMessage(std::string(bytes)) : protocol.ParseMessage(text);
        (void)msg.Info();
        send = msg.As<MsgSend>();
    } catch (const std::exception&) {
        return 0;
    }
    // Outside the catch: the round trip must not fail at all.
    if (send) RoundTrip(*send, log, utf8);
    return 0;
}
