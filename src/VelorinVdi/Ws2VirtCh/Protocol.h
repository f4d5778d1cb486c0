#pragma once

// Reads and writes the JSON protocol of one WebSocket connection. The owner makes one per
// connection (so ids start at 0 with each), hands it every received text and sends every
// message through it; it is used on the owner's thread only.
//
//     Protocol proto(log, [&](const std::wstring& text) { transport.Send(text); }, limits);
//     const Message msg = proto.ParseMessage(text);           // throws on any failure
//     proto.Send(MsgTranspState(true, false, false));         // "id" from the counter
//
// The texts are UTF-8 underneath: an owner whose transport carries UTF-8 makes it with
// Protocol::Utf8 and parses the frames' UTF-8, so that no text is converted on the way.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ObLogV2/ObLogNodeV2.h"
#include "ObLogV2/ObLogTagV2.h"
#include "Utils/JsonNode.h"
#include "Utils/JsonObject.h"
#include "Utils/JsonReader.h"
#include "VelorinVdi/Ws2VirtCh/Messages.h"

namespace VelorinVdi::Ws2VirtCh {

class Protocol {
public:
    using SendFn = std::function<void(const std::wstring&)>;
    // Takes the text's UTF-8 to keep.
    using Utf8SendFn = std::function<void(std::string)>;

    // The bounds of a received text. The WebSocket leg sets maxTextLength to its
    // transport's largest message (read_message_max), so no text the transport would
    // refuse is parsed here either; the reader's other bounds (depth, values, memory) stay.
    static Utils::JsonReader::Limits DefaultLimits();

    // Logs to the child "Proto" of log and its child "Data". An empty sendFn is a fatal
    // assertion.
    Protocol(const ObLogV2::Log& log, SendFn sendFn, const Utils::JsonReader::Limits& limits = DefaultLimits());
    // The same with a send function that takes the UTF-8 of the texts.
    static std::unique_ptr<Protocol> Utf8(const ObLogV2::Log& log, Utf8SendFn sendFn,
                                          const Utils::JsonReader::Limits& limits = DefaultLimits());
    Protocol(const Protocol&) = delete;
    Protocol& operator=(const Protocol&) = delete;

    // Writes the message and hands the text to the send function. An id of -1 takes the
    // counter's next value; any other id is written as it is.
    template <class T>
    void Send(const T& msg) {
        Utils::JsonObject obj;
        AddEnvelope(obj, T::c_type, msg.m_id);
        msg.WriteBody(obj);
        Deliver(obj, msg);
    }

    // The message of a received text. Throws (every exception derives from std::exception)
    // when the text is longer than the limit ("Message is longer than <n> characters"), is
    // not JSON, has no "ver" of "1.0" or "1.1" ("Bad version: <ver>"), a type the bridge
    // does not read ("Can't find type in factory: <type>") or keys its type needs missing or
    // of the wrong kind (the node reader's texts).
    Message ParseMessage(const std::wstring& text) const;
    // The same for the UTF-8 of a frame, read as its wide text (Utils::Utf8ToWide) would be.
    Message ParseMessage(const std::string& utf8) const;

    // The message of a parsed node ("type" selects its class).
    static Message ConstructMsg(const Utils::JsonNode& node);

    // The whole written text of a message: pretty, four blanks per level, no final line feed.
    static constexpr unsigned c_textOptions = Utils::JsonData::c_singleLineArrays;

private:
    struct Utf8Tag {};
    Protocol(const ObLogV2::Log& log, Utf8SendFn sendFn, const Utils::JsonReader::Limits& limits, Utf8Tag);

    void AddEnvelope(Utils::JsonObject& obj, const char* type, std::int64_t id);
    void Deliver(const Utils::JsonObject& obj, const MsgBase& msg) const;
    Message Read(const Utils::JsonNode& node) const;
    void LogReceived(const Utils::JsonNode& node) const;

    ObLogV2::Log m_log;
    ObLogV2::Log m_dataLog;
    Utf8SendFn m_sendFn;  // a wide one is wrapped
    Utils::JsonReader::Limits m_limits;
    std::int64_t m_idCounter = 0;
    ObLogV2::Tag m_tagTx{"Tx", 16};
    ObLogV2::Tag m_tagRx{"Rx", 16};
};

}  // namespace VelorinVdi::Ws2VirtCh
