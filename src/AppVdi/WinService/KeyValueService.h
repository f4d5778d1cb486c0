#pragma once

// The key-value service without its sockets: connections filed by logon session, one
// reply per request frame, write notifications to the writer's other connections. The
// socket glue hands it connections and frames; the tests hand it recorders and a clock.
// Single-threaded: the owner calls it on one thread.
//
// An account (the logon id's part before its '-', the uid the kernel gave the socket) holds
// bounded logon sessions and bytes over all its sessions: where the session number is the
// caller's own claim (XDG_SESSION_ID), naming new sessions gains it nothing. The host's bound
// on sessions (c_maxGroups) stops only accounts past their kept sessions (m_keptSessions; the
// host service's rule too, HostShare), so no set of other accounts can refuse an account, root
// included, its first ones: the host holds at most c_maxGroups sessions plus the kept ones of
// its accounts (uids, which only the administrator makes). A session that holds nothing and
// has no connection is let go when a bound would refuse another.
//
// Usage:
//     KeyValueService service(log, [] { return SteadyMs(); });
//     if (!service.Attach(std::move(conn), luid)) return;            // over a bound: closed
//     static_cast<void>(service.OnFrame(*service.Find(id), frame));
//     on the socket's end, posted: service.Remove(id, port, reason); // never inside the event

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "AppVdi/WinService/KeyValueConnection.h"
#include "AppVdi/WinService/KeyValueGroup.h"
#include "ObLogV2/AccountRefusalRuns.h"
#include "ObLogV2/FailureRun.h"
#include "ObLogV2/ObLogNodeV2.h"
#include "ObLogV2/ObLogTagV2.h"
#include "ObWebSock/WsData.h"
#include "Utils/JsonObject.h"

namespace AppVdi::WinService {

struct KeyValueRequest;

// What one account may hold over all its logon sessions. The defaults leave 16 sessions of an
// account (the host service's sessions per account) room to spare, and one account far from
// the host's KeyValueService::c_maxGroups.
struct KvAccountBounds {
    static constexpr std::size_t c_defaultSessions = 64;
    static constexpr std::size_t c_defaultKeptSessions = 16;
    static constexpr std::size_t c_defaultBytes = 16 << 20;

    // Logon sessions (groups); a connection of one more is closed.
    std::size_t m_sessions = c_defaultSessions;
    // Bytes stored (KeyValueGroup::EntryBytes); a write beyond is refused.
    std::size_t m_bytes = c_defaultBytes;
    // The account's first logon sessions, which the host's bound never refuses: its share,
    // however many sessions other accounts hold (as many as the host service lets an account
    // run).
    std::size_t m_keptSessions = c_defaultKeptSessions;
};

class KeyValueService {
public:
    using NowMsFn = std::function<std::uint64_t()>;

    static constexpr std::size_t c_maxGroups = 256;
    // Connections of one account over all its logon sessions, unless told otherwise.
    static constexpr std::size_t c_defaultMaxPerAccount = 64;
    // The group of connections whose logon session is unknown: their first frame is answered
    // with the error reply c_unknownOwnerText (with the reason), then they are ended with a
    // close frame of that text.
    static constexpr const wchar_t* c_badLuid = L"__BAD__";
    // Replies and notifications are written like the desktop application's protocol: one
    // member per line.
    static constexpr unsigned c_textOptions = Utils::JsonData::c_singleLineArrays;

    using AccountBounds = KvAccountBounds;
    static constexpr const wchar_t* c_accountFullText = L"too much data for this account";
    static constexpr const wchar_t* c_unknownOwnerText = L"The owner of this connection is unknown: ";

    // Logs on log (the service's node); nowMs gives steady-clock milliseconds; maxPerAccount
    // (connections) and the bounds: at least 1 each.
    KeyValueService(const ObLogV2::Log& log, NowMsFn nowMs, std::size_t maxPerAccount = c_defaultMaxPerAccount,
                    AccountBounds bounds = {});
    ~KeyValueService();
    KeyValueService(const KeyValueService&) = delete;
    KeyValueService& operator=(const KeyValueService&) = delete;

    // Files the connection under its logon id (empty: c_badLuid, for the reason given). Over a
    // bound (c_maxGroups groups, the group's connection bound, or the account's connections or
    // logon sessions: the logon id's part before its '-') it is closed, and false returned;
    // the first refusal of an account's run is logged, the count of the others when the run ends.
    [[nodiscard]] bool Attach(std::unique_ptr<IKvConnection> conn, const std::wstring& luid,
                              const std::wstring& unknownReason = {});
    // Whether a new connection of the account (a uid, as the kernel recorded it for the
    // peer's socket) is refused whoever owns it: the account holds all the connections it
    // may. Then it is logged as Attach's refusals are, and the caller spares its look-up.
    [[nodiscard]] bool RefusesAccount(std::uint32_t account, int peerPort);
    // The connection of that id, or null.
    IKvConnection* Find(const void* id) const;

    enum class FrameResult { Handled, Ending };
    // Answers the frame on its connection. Ending: the connection is in c_badLuid; it got its
    // error reply and is ending (IKvConnection::End); the frames it sends after are dropped,
    // and its owner removes it when its end comes.
    [[nodiscard]] FrameResult OnFrame(IKvConnection& conn, const ObWebSock::WsData& frame);
    // Logs and destroys the connection; its group and the values stay.
    void Remove(const void* id, int peerPort, const std::wstring& reason);

    std::size_t GroupCount() const { return m_groups.size(); }

private:
    struct Transaction;

    KeyValueGroup* FindGroup(const std::wstring& luid) const;
    [[nodiscard]] bool Refuse(const std::wstring& luid, const std::wstring& text);
    std::size_t AccountConnections(const std::wstring& account) const;
    // A new group for luid, or null (logged) when the account's or the host's bound refuses it.
    KeyValueGroup* MakeGroup(const std::wstring& luid, int peerPort);
    std::size_t AccountGroups(const std::wstring& account) const;
    std::size_t AccountBytes(const std::wstring& account) const;
    // Lets go the idle groups (KeyValueGroup::Idle) of the account, or of all when null.
    void ReleaseIdleGroups(const std::wstring* account);
    // False when writing key = value would take the group's account over its bytes, even
    // after the account's expired entries are gone.
    [[nodiscard]] bool RoomToWrite(KeyValueGroup& group, const std::wstring& key, const std::wstring& value);
    void Execute(Transaction& trans);
    void Reply(Transaction& trans, Utils::JsonObject& reply) const;
    void LogTransaction(const Transaction& trans) const;

    const ObLogV2::Log& m_log;
    NowMsFn m_nowMs;
    std::size_t m_maxPerAccount;
    AccountBounds m_bounds;
    // In creation order; only idle ones are let go, so the ones in m_byId stay.
    std::vector<std::unique_ptr<KeyValueGroup>> m_groups;
    std::unordered_map<const void*, std::pair<KeyValueGroup*, IKvConnection*>> m_byId;
    // Why the owner of each connection in c_badLuid is unknown; gone once it is told.
    std::unordered_map<const void*, std::wstring> m_unknownReasons;
    // A peer knocking over a bound must not decide how much is logged.
    ObLogV2::AccountRefusalRuns m_sessionRefusals;  // by account, so a loop writes a few lines
    ObLogV2::FailureRun m_dataRefusals{m_log, ObLogV2::TagWarning()};
    ObLogV2::AccountRefusalRuns m_refusals;
};

}  // namespace AppVdi::WinService
