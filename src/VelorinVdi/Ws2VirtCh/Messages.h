#pragma once

// The messages of the JSON protocol between the bridge and its WebSocket peer (the desktop
// application, or the media process on the endpoint side). Every message is an envelope
// ("ver", "type", "id") and the keys of its type. The peer sends "send", "request_info" and
// "request_exit", which the bridge reads; the bridge writes "recv", "response_info",
// "status", "transport_state", "error" and, for a diagnostic client, "send".

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ESS/Assert.h"
#include "Utils/JsonNode.h"
#include "Utils/JsonObject.h"
#include "Utils/Utf8Text.h"
#include "VelorinVdi/Ws2VirtCh/ErrKind.h"

namespace VelorinVdi::Ws2VirtCh {

class MsgBase {
public:
    // When writing: the protocol picks the id.
    static constexpr std::int64_t c_autoId = -1;

    explicit MsgBase(std::int64_t id = c_autoId) : m_id(id) {}
    // "id", a JSON integer; writes "MsgBase, id: <id>" to the root log when it traces.
    explicit MsgBase(const Utils::JsonNode& node);
    MsgBase(const MsgBase&) = delete;
    MsgBase& operator=(const MsgBase&) = delete;

    // The text for the protocol's data log; empty means no line.
    virtual std::wstring DataText() const { return {}; }
    virtual ~MsgBase() = default;

    std::int64_t m_id;
};

class MsgSend : public MsgBase {
public:
    static constexpr const char* c_type = "send";

    MsgSend(Utils::Utf8Text data, Utils::Utf8Text method, std::int64_t id = c_autoId)
        : MsgBase(id), m_data(std::move(data)), m_method(std::move(method)) {}
    // "data" required, "method" optional; either as text (a string, number or boolean).
    // "id_orig" optional, read when it is a whole number (else none).
    explicit MsgSend(const Utils::JsonNode& node);

    void WriteBody(Utils::JsonObject& obj) const;

    // Kept as the frame and the channel carry them: relaying them converts nothing.
    Utils::Utf8Text m_data;
    Utils::Utf8Text m_method;
    // The "recv" a peer that names the texts it answers answers with this "send" (its "id"
    // stays its own numbering); read with the rest of the text, never written.
    std::optional<std::int64_t> m_originId;
};

class MsgRequestInfo : public MsgBase {
public:
    static constexpr const char* c_type = "request_info";

    explicit MsgRequestInfo(const Utils::JsonNode& node) : MsgBase(node) {}
};

class MsgRequestExit : public MsgBase {
public:
    static constexpr const char* c_type = "request_exit";

    // "reason" required, as text.
    explicit MsgRequestExit(const Utils::JsonNode& node);

    std::wstring m_reason;
};

class MsgRecv : public MsgBase {
public:
    static constexpr const char* c_type = "recv";

    MsgRecv(std::int64_t originId, Utils::Utf8Text data, std::int64_t id = c_autoId)
        : MsgBase(id), m_originId(originId), m_data(std::move(data)) {}

    void WriteBody(Utils::JsonObject& obj) const;
    // The data in compact form when it is JSON, else empty.
    std::wstring DataText() const override;

    std::int64_t m_originId;
    Utils::Utf8Text m_data;
};

class MsgResponseInfo : public MsgBase {
public:
    static constexpr const char* c_type = "response_info";

    MsgResponseInfo(std::wstring vdiInfo, std::wstring deviceVendor, std::wstring osKind, std::wstring cpuArch,
                    std::wstring osFull, std::int64_t id = c_autoId)
        : MsgBase(id),
          m_vdiInfo(std::move(vdiInfo)),
          m_deviceVendor(std::move(deviceVendor)),
          m_osKind(std::move(osKind)),
          m_cpuArch(std::move(cpuArch)),
          m_osFull(std::move(osFull)) {}

    void WriteBody(Utils::JsonObject& obj) const;

    std::wstring m_vdiInfo;
    std::wstring m_deviceVendor;
    std::wstring m_osKind;
    std::wstring m_cpuArch;
    std::wstring m_osFull;
};

class MsgStatus : public MsgBase {
public:
    static constexpr const char* c_type = "status";

    MsgStatus(bool vdiDetected, std::wstring vdiInfo, bool azure, std::int64_t id = c_autoId)
        : MsgBase(id), m_vdiDetected(vdiDetected), m_vdiInfo(std::move(vdiInfo)), m_azure(azure) {}

    void WriteBody(Utils::JsonObject& obj) const;

    bool m_vdiDetected;
    std::wstring m_vdiInfo;
    bool m_azure;
};

class MsgTranspState : public MsgBase {
public:
    static constexpr const char* c_type = "transport_state";

    MsgTranspState(bool connected, bool remoteConnected, bool resuming, std::int64_t id = c_autoId)
        : MsgBase(id), m_connected(connected), m_remoteConnected(remoteConnected), m_resuming(resuming) {}

    void WriteBody(Utils::JsonObject& obj) const;

    bool m_connected;
    bool m_remoteConnected;
    bool m_resuming;
};

class MsgError : public MsgBase {
public:
    static constexpr const char* c_type = "error";

    MsgError(ErrKind kind, std::wstring info, std::optional<std::int64_t> originId, std::int64_t id = c_autoId)
        : MsgBase(id), m_kind(kind), m_info(std::move(info)), m_originId(originId) {}

    void WriteBody(Utils::JsonObject& obj) const;

    ErrKind m_kind;
    std::wstring m_info;
    std::optional<std::int64_t> m_originId;
};

// A received message; never empty.
class Message {
public:
    explicit Message(const std::shared_ptr<MsgBase>& msg);

    // The message when it is of class T, else null.
    template <class T>
    std::shared_ptr<T> As() const {
        ESS_ASSERT(m_msg);
        return std::dynamic_pointer_cast<T>(m_msg);
    }

    // The held message's class name, for log lines.
    std::string Info() const;

    std::shared_ptr<MsgBase> m_msg;
};

}  // namespace VelorinVdi::Ws2VirtCh
