#include "VelorinVdi/Ws2VirtCh/Protocol.h"

#include <map>
#include <memory>
#include <set>

#include "ESS/ExceptionStackTraceScopedDisabler.h"
#include "ESS/Raise.h"
#include "Utils/StringUtils.h"

namespace VelorinVdi::Ws2VirtCh {

namespace {

using Creator = std::shared_ptr<MsgBase> (*)(const Utils::JsonNode&);

template <class T>
std::shared_ptr<MsgBase> Create(const Utils::JsonNode& node) {
    return std::make_shared<T>(node);
}

// Only the peer's types: the bridge's own ("recv", "status", ...) are never read.
const std::map<std::wstring, Creator>& Factory() {
    static const std::map<std::wstring, Creator> factory = {
        {Utils::AnsiToWide(MsgRequestExit::c_type), &Create<MsgRequestExit>},
        {Utils::AnsiToWide(MsgSend::c_type), &Create<MsgSend>},
        {Utils::AnsiToWide(MsgRequestInfo::c_type), &Create<MsgRequestInfo>},
    };
    return factory;
}

const std::set<std::wstring>& AcceptedVersions() {
    static const std::set<std::wstring> versions = {L"1.0", L"1.1"};
    return versions;
}

// The one-line form of a written text. A lone surrogate, which we write as an escape, is
// refused by the reader: the line then shows the text as written, and the message still goes.
std::wstring CompactForLog(const std::wstring& text) {
    const ESS::ExceptionStackTraceScopedDisabler noTraces;
    try {
        return Utils::JsonNode(text).ToString();
    } catch (const std::exception&) {
        return text;
    }
}

}  // namespace

Utils::JsonReader::Limits Protocol::DefaultLimits() {
    Utils::JsonReader::Limits limits;
    // A message is an envelope and a few texts: deep nesting has no use here.
    limits.maxDepth = 32;
    return limits;
}

namespace {

// A wide send function as one of the texts' UTF-8 (empty stays empty).
Protocol::Utf8SendFn Widening(Protocol::SendFn sendFn) {
    if (!sendFn) return {};
    return [sendFn = std::move(sendFn)](std::string text) { sendFn(Utils::Utf8ToWide(text)); };
}

}  // namespace

Protocol::Protocol(const ObLogV2::Log& log, SendFn sendFn, const Utils::JsonReader::Limits& limits)
    : Protocol(log, Widening(std::move(sendFn)), limits, Utf8Tag{}) {}

Protocol::Protocol(const ObLogV2::Log& log, Utf8SendFn sendFn, const Utils::JsonReader::Limits& limits, Utf8Tag)
    : m_log(log, "Proto", ObLogV2::CtorMode::Unique, ObLogV2::ChildrenDetach::Forbid),
      m_dataLog(m_log, "Data", ObLogV2::CtorMode::Unique, ObLogV2::ChildrenDetach::Forbid),
      m_sendFn(std::move(sendFn)),
      m_limits(limits) {
    ESS_ASSERT(m_sendFn);
}

std::unique_ptr<Protocol> Protocol::Utf8(const ObLogV2::Log& log, Utf8SendFn sendFn,
                                         const Utils::JsonReader::Limits& limits) {
    return std::unique_ptr<Protocol>(new Protocol(log, std::move(sendFn), limits, Utf8Tag{}));
}

void Protocol::AddEnvelope(Utils::JsonObject& obj, const char* type, std::int64_t id) {
    obj.Add(L"ver", L"1.1");
    obj.Add(L"type", Utils::AnsiToWide(type));
    if (id == MsgBase::c_autoId) id = m_idCounter++;
    obj.Add(L"id", id);
}

void Protocol::Deliver(const Utils::JsonObject& obj, const MsgBase& msg) const {
    // The text is pure ASCII and escapes but for printable characters: the wide form, when
    // a log line or a wide send function needs it, is its exact decoding.
    std::string text = obj.ToUtf8(c_textOptions);
    if (m_log.Active(m_tagTx.Level())) m_log.Write(m_tagTx, L"send " + CompactForLog(Utils::Utf8ToWide(text)), 0);
    if (m_dataLog.Active(m_tagTx.Level())) {
        const std::wstring data = msg.DataText();
        if (!data.empty()) m_dataLog.Write(m_tagTx, data, 0);
    }
    m_sendFn(std::move(text));
}

namespace {

[[noreturn]] void ThrowTooLong(std::size_t maxLength) {
    ESS::Throw<ESS::Exception>(ESS_LOCATION, L"Message is longer than " + std::to_wstring(maxLength) + L" characters");
}

}  // namespace

Message Protocol::ParseMessage(const std::wstring& text) const {
    // Checked here too, so that no caller can hand the reader more than its transport takes.
    if (text.size() > m_limits.maxTextLength) ThrowTooLong(m_limits.maxTextLength);
    return Read(Utils::JsonNode(text, m_limits));
}

Message Protocol::ParseMessage(const std::string& utf8) const {
    // A character takes at least one byte: only a longer text needs counting.
    if (utf8.size() > m_limits.maxTextLength && Utils::Utf8ToWide(utf8).size() > m_limits.maxTextLength) {
        ThrowTooLong(m_limits.maxTextLength);
    }
    return Read(Utils::JsonNode(std::string_view(utf8), m_limits));
}

Message Protocol::Read(const Utils::JsonNode& node) const {
    const std::wstring version = node[L"ver"].ValueToString();
    if (AcceptedVersions().count(version) == 0) ESS::Throw<ESS::Exception>(ESS_LOCATION, L"Bad version: " + version);
    Message msg = ConstructMsg(node);
    LogReceived(node);
    return msg;
}

Message Protocol::ConstructMsg(const Utils::JsonNode& node) {
    const std::wstring type = node[L"type"].ValueToString();
    const auto& factory = Factory();
    const auto found = factory.find(type);
    if (found == factory.end()) ESS::Throw<ESS::Exception>(ESS_LOCATION, L"Can't find type in factory: " + type);
    return Message(found->second(node));
}

void Protocol::LogReceived(const Utils::JsonNode& node) const {
    if (m_log.Active(m_tagRx.Level())) m_log.Write(m_tagRx, L"recv " + node.ToString(), 0);
    if (!m_dataLog.Active(m_tagRx.Level()) || node[L"type"].ValueToString() != Utils::AnsiToWide(MsgSend::c_type)) {
        return;
    }
    // The data is often not JSON: that only means no data line, and no stack trace either.
    const ESS::ExceptionStackTraceScopedDisabler noTraces;
    try {
        const MsgSend send(node);
        m_dataLog.Write(m_tagRx, Utils::JsonNode(send.m_data.Wide()).ToString(), 0);
    } catch (const std::exception&) {
    }
}

}  // namespace VelorinVdi::Ws2VirtCh
