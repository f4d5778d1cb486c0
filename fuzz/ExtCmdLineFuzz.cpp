// External command lines: the words of any text, checked against a plain count of blanks and
// quotes, then the line run by a handler with one command, which answers exactly when the
// first word names it.
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "ObLogV2/ObLogLevelsV2.h"
#include "ObLogV2/ObLogRootV2.h"
#include "Utils/StringUtils.h"
#include "VelorinVdi/Common/WsTranspEvents.h"
#include "VelorinVdi/ExtCmd/CmdLineWords.h"
#include "VelorinVdi/ExtCmd/ExtCmdHandler.h"

namespace {

using VelorinVdi::Common::IWsTransp;
using VelorinVdi::ExtCmd::ExtCmdHandler;

// Counts the replies; always connected.
class CountingTransp : public IWsTransp {
public:
    void Send(const std::wstring&) override { ++m_replies; }
    Utils::NotificationHandle Subscribe(const Subscriber& fn) override { return m_notify.CreateHandle(fn); }
    bool IsConnected() override { return true; }
    std::size_t ReadMessageMax() const override { return 64 * 1024 * 1024; }

    VelorinVdi::Common::WsTranspNotification m_notify;
    int m_replies = 0;
};

struct Handler {
    Handler() {
        Fuzz::Silence(root);
        owner.SetLevel(ObLogV2::LevelToMask(7), true);  // the Info and Warning lines are built
        handler = std::make_unique<ExtCmdHandler>(owner, [this](ObLogV2::Log&) {
            auto t = std::make_unique<CountingTransp>();
            transp = t.get();
            return t;
        });
        // Throws for some arguments, so the failure path runs too.
        handler->RegisterCommand(L"cmd", [](const ExtCmdHandler::Args& args) -> std::wstring {
            if (!args.empty() && args.back().empty()) throw std::runtime_error("empty last word");
            return args.empty() ? std::wstring() : args.front();
        });
    }
    ObLogV2::LogRoot root;
    ObLogV2::Log owner{root.RootNode(), "Owner", ObLogV2::CtorMode::Unique, ObLogV2::ChildrenDetach::Forbid};
    CountingTransp* transp = nullptr;
    std::unique_ptr<ExtCmdHandler> handler;
};

Handler& TheHandler() {
    static Handler* handler = new Handler();
    return *handler;
}

// What the words must add up to: every character but the quotes and the blanks outside
// quotes, and one word more than such blanks (none for an empty text).
void CheckWords(const std::wstring& text, const std::vector<std::wstring>& words) {
    std::wstring kept;
    std::size_t separators = 0;
    bool quoted = false;
    for (const wchar_t c : text) {
        if (c == L'"') {
            quoted = !quoted;
        } else if (c == L' ' && !quoted) {
            ++separators;
        } else {
            kept += c;
        }
    }
    std::wstring joined;
    for (const std::wstring& w : words) joined += w;
    const std::size_t expectedWords = text.empty() ? 0 : separators + 1;
    if (words.size() != expectedWords || joined != kept) __builtin_trap();
}

}  // namespace

VDI_FUZZ_TARGET {
    Fuzz::SetUp();
    Fuzz::Input input(data, size);
    const std::uint8_t steer = input.Byte();
    const std::string_view bytes = input.Rest();
    // Bit 0: raw wide text (any code point); bit 1: start with the known command's name.
    std::wstring text = (steer & 1) != 0 ? Fuzz::RawWide(bytes) : Utils::Utf8ToWide(bytes);
    if ((steer & 2) != 0) text = L"cmd " + text;

    const std::vector<std::wstring> words = VelorinVdi::ExtCmd::CmdLineWords(text);
    CheckWords(text, words);

    Handler& h = TheHandler();
    const int before = h.transp->m_replies;
    h.transp->m_notify.Notify(IWsTransp::EvData{text});
    const int expected = !words.empty() && words.front() == L"cmd" ? 1 : 0;
    if (h.transp->m_replies - before != expected) __builtin_trap();
    return 0;
}
