// A peer's frame as the hub reads it: its UTF-8 bytes straight into the JSON reader, the
// node tree and the protocol, beside the same bytes made wide first (the reading the UTF-8
// path must equal): the same value or the same failure, the same tree or the same error,
// the same message or the same refusal. Invalid UTF-8 included.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "ObLogV2/ObLogRootV2.h"
#include "Utils/ExceptionInfo.h"
#include "Utils/JsonNode.h"
#include "Utils/JsonReader.h"
#include "Utils/StringUtils.h"
#include "VelorinVdi/Ws2VirtCh/Protocol.h"

namespace {

using VelorinVdi::Ws2VirtCh::Message;
using VelorinVdi::Ws2VirtCh::Protocol;

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

// Small limits keep every run short and let the length bound fall inside the input.
Utils::JsonReader::Limits FuzzLimits() {
    Utils::JsonReader::Limits limits;
    limits.maxTextLength = 16 * 1024;
    limits.maxDepth = 32;
    limits.maxValues = 4096;
    limits.maxMemory = 8 * 1024 * 1024;
    return limits;
}

// The tree's text, or the error's.
std::wstring TreeText(const std::function<std::wstring()>& read) {
    try {
        return L"tree " + read();
    } catch (const Utils::JsonNode::Error& e) {
        return L"error " + Utils::ExceptionInfo(e).m_messageText;
    }
}

// The message's summary, or the refusal's text.
std::string MessageText(const std::function<Message()>& parse) {
    try {
        return "message " + parse().Info();
    } catch (const std::exception& e) {
        return "refused " + Utils::WideToUtf8(Utils::ExceptionInfo(e).m_messageText);
    }
}

const Protocol& TheProtocol() {
    struct Parts {
        Parts() { Fuzz::Silence(root); }
        ObLogV2::LogRoot root;
        ObLogV2::Log log{root.RootNode(), "Proto", ObLogV2::CtorMode::Unique, ObLogV2::ChildrenDetach::Forbid};
        Protocol protocol{log, [](const std::wstring&) {}, FuzzLimits()};
    };
    static const Parts* const parts = new Parts();
    return parts->protocol;
}

}  // namespace

VDI_FUZZ_TARGET {
    Fuzz::SetUp();
    const std::string utf8(reinterpret_cast<const char*>(data), size);
    const std::wstring wide = Utils::Utf8ToWide(utf8);
    const Utils::JsonReader::Limits limits = FuzzLimits();

    Utils::JsonReader::Failure fromUtf8, fromWide;
    const std::optional<boost::json::value> a = Utils::JsonReader::Read(std::string_view(utf8), &fromUtf8, limits);
    const std::optional<boost::json::value> b = Utils::JsonReader::Read(wide, &fromWide, limits);
    Check(a.has_value() == b.has_value());
    Check(a ? *a == *b : fromUtf8.text == fromWide.text);

    Check(TreeText([&] { return Utils::JsonNode(std::string_view(utf8), limits).ToString(); }) ==
          TreeText([&] { return Utils::JsonNode(wide, limits).ToString(); }));

    const Protocol& protocol = TheProtocol();
    Check(MessageText([&] { return protocol.ParseMessage(utf8); }) ==
          MessageText([&] { return protocol.ParseMessage(wide); }));
    return 0;
}
