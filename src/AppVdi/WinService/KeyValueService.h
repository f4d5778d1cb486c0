#pragma once

// The key-value service without its sockets: connections filed by logon session, one
// reply per request frame, write notifications to the writer's other connections. The
// socket glue hands it connections and frames; the tests hand it recorders and a clock.
// Single-threaded: the owner calls it on one thread.
//
// Usage:
//     KeyValueService service(log, [] { return SteadyMs(); });
//     if (!service.Attach(std::move(conn), luid)) return;            // over a bound: closed
//     if (service.OnFrame(*service.Find(id), frame) == KeyValueService::FrameResult::Close)
//         post: service.Remove(id, port, L"bad LUID");             // never inside the event

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "AppVdi/WinService/KeyValueConnection.h"
#include "AppVdi/WinService/KeyValueGroup.h"
#include "AppVdi/WinService/RefusalRun.h"
#include "ObLogV2/ObLogNodeV2.h"
#include "ObWebSock/WsData.h"
#include "Utils/JsonObject.h"

namespace AppVdi::WinService {

struct KeyValueRequest;

class KeyValueService {
public:
    using NowMsFn = std::function<std::uint64_t()>;

    static constexpr std::size_t c_maxGroups = 256;
    // Connections of one account over all its logon sessions, unless told otherwise.
    static constexpr std::size_t c_defaultMaxPerAccount = 64;
    // The group of connections whose logon session is unknown: they get no replies and are
    // closed on their first frame.
    static constexpr const wchar_t* c_badLuid = L"__BAD__";
    // Replies and notifications are written like the desktop application's protocol: one
    // member per line.
    static constexpr unsigned c_textOptions = Utils::JsonData::c_singleLineArrays;

    // Logs on log (the service's node); nowMs gives steady-clock milliseconds; maxPerAccount:
    // at least 1.
    KeyValueService(const ObLogV2::Log& log, NowMsFn nowMs, std::size_t maxPerAccount = c_defaultMaxPerAccount);
    ~KeyValueService();
    KeyValueService(const KeyValueService&) = delete;
    KeyValueService& operator=(const KeyValueService&) = delete;

    // Files the connection under its logon id (empty: c_badLuid). Over a bound (c_maxGroups
    // groups, the group's connection bound, or the account's: the logon id's part before
    // its '-') it is closed, and false returned; the first refusal of a run is logged, the
    // next connection let in tells how many followed.
    [[nodiscard]] bool Attach(std::unique_ptr<IKvConnection> conn, const std::wstring& luid);
    // The connection of that id, or null.
    IKvConnection* Find(const void* id) const;

    enum class FrameResult { Handled, Close };
    // Answers the frame on its connection. Close: the connection is in c_badLuid and must be
    // removed (from a message of its own, not from inside the socket's event).
    [[nodiscard]] FrameResult OnFrame(IKvConnection& conn, const ObWebSock::WsData& frame);
    // Logs and destroys the connection; its group and the values stay.
    void Remove(const void* id, int peerPort, const std::wstring& reason);

    std::size_t GroupCount() const { return m_groups.size(); }

private:
    struct Transaction;

    KeyValueGroup* FindGroup(const std::wstring& luid) const;
    [[nodiscard]] bool Refuse(const std::wstring& text);
    std::size_t AccountConnections(const std::wstring& account) const;
    void Execute(Transaction& trans);
    void Reply(Transaction& trans, Utils::JsonObject& reply) const;
    void LogTransaction(const Transaction& trans) const;

    const ObLogV2::Log& m_log;
    NowMsFn m_nowMs;
    std::size_t m_maxPerAccount;
    std::vector<std::unique_ptr<KeyValueGroup>> m_groups;  // in creation order, never removed
    std::unordered_map<const void*, std::pair<KeyValueGroup*, IKvConnection*>> m_byId;
    RefusalRun m_refusals;
};

}  // namespace AppVdi::WinService
