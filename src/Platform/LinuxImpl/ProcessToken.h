#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ObMeta/ObMetaEnum.h"

namespace Win32 {

class Process;

// Access to a token, as the caller asks for it when opening one.
constexpr std::uint32_t c_tokenAssignPrimary = 1;
constexpr std::uint32_t c_tokenDuplicate = 2;
constexpr std::uint32_t c_tokenQuery = 8;

// The special identity of an account: uid 0 plays the local system account.
OBMETA_SMART_ENUM(SpecialSid, None, LocalSystem);

// The user of a token.
struct TokenUser {
    std::uint32_t m_uid = 0;
};

// A logon session: the account (high part) and the session number (low part).
struct LogonId {
    std::int32_t m_high = 0;
    std::uint32_t m_low = 0;
};

// What the service asks about a caller's process.
struct TokenInfo {
    std::wstring m_logonSession;  // "{:x}-{:x}" of the logon id
    std::wstring m_accountName;   // the account's name
    std::wstring m_sid;           // the account's identifier, S-1-...
    SpecialSid m_special;
};

// A process's credentials as read when the token was opened: effective uid and gid,
// supplementary groups and the logon session.
struct Credentials {
    std::uint32_t m_uid = 0;
    std::uint32_t m_gid = 0;
    std::vector<std::uint32_t> m_groups;
    std::uint32_t m_session = 0;
    // The display of its graphical session ("DISPLAY=...", "XRDP_SESSION=..."), which a
    // remoting stack's channel library finds the session by: read only from a process
    // confirmed as a connection's caller (SessionDisplayFrom), empty otherwise.
    std::vector<std::string> m_sessionDisplay;
};

// The credentials of a process: /proc/<pid>/status gives the ids; the session number is
// the kernel's audit session (/proc/<pid>/sessionid), else the process's XDG_SESSION_ID
// (which the process itself can change), else 0.
class ProcessToken {
public:
    struct DuplicateOp {};

    // Throws "Win LastError for 'OpenProcessToken': ..." when the process cannot be read.
    ProcessToken(pid_t pid, std::uint32_t access);
    // The same for an opened process; a process that ended meanwhile is refused.
    ProcessToken(const Process& process, std::uint32_t access);
    // A token of credentials confirmed elsewhere (a connection's caller, whose account is its
    // socket's): nothing is read from a process that may have changed its ids since.
    ProcessToken(const Credentials& confirmed, std::uint32_t access);
    // A new primary token with the other one's credentials; the other must have been
    // opened with c_tokenDuplicate ("DuplicateTokenEx").
    ProcessToken(const ProcessToken& other, DuplicateOp);
    ProcessToken(const ProcessToken&) = delete;
    ProcessToken& operator=(const ProcessToken&) = delete;

    // Both need c_tokenQuery ("Can't get size for GetTokenInformation()").
    TokenUser QueryUser() const;
    LogonId QueryLogonId() const;
    const Credentials& QueryCredentials() const;

    std::uint32_t Access() const { return m_access; }

    static std::wstring GetSid(const TokenUser& user);
    // The account's name; "LookupAccountSid() is failed" when the uid has no account.
    static std::wstring GetAccountName(const TokenUser& user);
    static SpecialSid SpecialSidOf(const TokenUser& user);

    TokenInfo GetTokenInfo() const;

private:
    void CheckQuery() const;

    std::uint32_t m_access;
    Credentials m_credentials;
};

// "{:x}-{:x}": the high part (signed) and the low part, lower-case, no leading zeros.
std::wstring FormatLogonId(const LogonId& id);

// The ids of a /proc/<pid>/status text (effective uid and gid, groups); nothing when the
// text lacks them.
std::optional<Credentials> ParseStatusCredentials(std::string_view statusText);

// The session number from the process's audit session text ("4294967295" is no session),
// else from its environment block; 0 when neither gives one.
std::uint32_t SessionNumberFrom(std::optional<std::string_view> environ, std::optional<std::string_view> sessionIdText);

// The longest display value taken: a channel library copies it into fixed buffers.
constexpr std::size_t c_maxSessionDisplayValue = 128;

// DISPLAY and XRDP_SESSION of an environment block as "name=value" texts, in that order;
// a value that is empty, longer than c_maxSessionDisplayValue or holds anything but
// printable ASCII is left out.
std::vector<std::string> SessionDisplayFrom(std::optional<std::string_view> environ);

}  // namespace Win32
