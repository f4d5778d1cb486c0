/*
 * Takes a snapshot of a process's ids and session number from /proc when a token is opened, and
 * answers later queries from that snapshot. ReadCredentials joins the ids that
 * ParseStatusCredentials finds with the session number that SessionNumberFrom picks; a duplicated
 * token, or one made from confirmed credentials, copies them and reads nothing. The Query methods
 * first check the access bits given at opening, while the static helpers turn a uid into a SID or
 * account name without a token.
 */
#include "Platform/LinuxImpl/ProcessToken.h"

#include <fmt/format.h>
#include <fmt/xchar.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <sstream>

#include "Platform/LinuxImpl/ApiStrInOut.h"
#include "Platform/LinuxImpl/LastError.h"
#include "Platform/LinuxImpl/ProcFiles.h"
#include "Platform/LinuxImpl/Process.h"
#include "Platform/LinuxImpl/Sid.h"
#include "Utils/StringUtils.h"

namespace Win32 {

namespace {

constexpr std::uint32_t c_noAuditSession = 4294967295u;

// The second value of a "real effective saved filesystem" id line.
std::optional<std::uint32_t> EffectiveId(std::string_view line) {
    // The ids are split at whitespace: "1000 0 0 0" gives 0, and a line with fewer than two words
    // gives nothing.
    std::istringstream in{std::string(line)};
    std::string real;
    std::string effective;
    if (!(in >> real >> effective)) return std::nullopt;
    return details::ParseUint32(effective);
}

Credentials ReadCredentials(pid_t pid) {
    const std::string dir = "/proc/" + std::to_string(pid);
    std::optional<std::string> status = pid > 0 ? details::ReadWholeFile(dir + "/status") : std::nullopt;
    // A pid of zero or less is not looked up, so errno says nothing about it; it is reported as
    // ESRCH, like a missing /proc folder (ENOENT).
    if (!status) ThrowError(pid <= 0 || errno == ENOENT ? ESRCH : errno, L"OpenProcessToken");
    std::optional<Credentials> credentials = ParseStatusCredentials(*status);
    if (!credentials) ThrowError(EINVAL, L"OpenProcessToken");
    // Another user's environment is readable only by that user and root.
    const std::optional<std::string> environ = details::ReadWholeFile(dir + "/environ");
    const std::optional<std::string> sessionId = details::ReadWholeFile(dir + "/sessionid");
    // Both texts are optional: one that cannot be read is passed as nothing, so the session number
    // may fall back to 0 but the token is still made.
    credentials->m_session = SessionNumberFrom(environ ? std::optional<std::string_view>(*environ) : std::nullopt,
                                               sessionId ? std::optional<std::string_view>(*sessionId) : std::nullopt);
    return *credentials;
}

}  // namespace

std::optional<Credentials> ParseStatusCredentials(std::string_view statusText) {
    const auto uidLine = details::StatusField(statusText, "Uid");
    const auto gidLine = details::StatusField(statusText, "Gid");
    if (!uidLine || !gidLine) return std::nullopt;
    const auto uid = EffectiveId(*uidLine);
    const auto gid = EffectiveId(*gidLine);
    if (!uid || !gid) return std::nullopt;
    Credentials result;
    result.m_uid = *uid;
    result.m_gid = *gid;
    // A missing Groups line leaves the list empty, but a single word that is no number discards
    // the whole result, so a partial list is not passed on.
    if (const auto groups = details::StatusField(statusText, "Groups")) {
        std::istringstream in{std::string(*groups)};
        for (std::string word; in >> word;) {
            const auto group = details::ParseUint32(word);
            if (!group) return std::nullopt;
            result.m_groups.push_back(*group);
        }
    }
    return result;
}

std::uint32_t SessionNumberFrom(std::optional<std::string_view> environ, std::optional<std::string_view> sessionIdText) {
    // The kernel's audit session first: a process can set its own environment at will.
    if (sessionIdText) {
        std::string_view text = *sessionIdText;
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
        // "3\n" was trimmed to "3" and gives 3; 4294967295 is a valid number but no session, so it
        // falls through to the environment.
        if (const auto number = details::ParseUint32(text); number && *number != c_noAuditSession) return *number;
    }
    if (environ) {
        if (const auto value = details::EnvironValue(*environ, "XDG_SESSION_ID")) {
            if (const auto number = details::ParseUint32(*value)) return *number;
        }
    }
    return 0;
}

std::vector<std::string> SessionDisplayFrom(std::optional<std::string_view> environ) {
    std::vector<std::string> display;
    if (!environ) return display;
    for (const std::string_view name : {"DISPLAY", "XRDP_SESSION"}) {
        const std::optional<std::string_view> value = details::EnvironValue(*environ, name);
        // A value of 128 characters is still taken, one of 129 is not. Each name is judged by
        // itself, so a refused DISPLAY does not hold back XRDP_SESSION.
        if (!value || value->empty() || value->size() > c_maxSessionDisplayValue) continue;
        const bool printable = std::all_of(value->begin(), value->end(), [](char c) { return c >= ' ' && c <= '~'; });
        if (printable) display.push_back(std::string(name) + "=" + std::string(*value));
    }
    return display;
}

// Uid 1000 in session 3 gives "3e8-3".
std::wstring FormatLogonId(const LogonId& id) { return fmt::format(L"{:x}-{:x}", id.m_high, id.m_low); }

ProcessToken::ProcessToken(pid_t pid, std::uint32_t access) : m_access(access), m_credentials(ReadCredentials(pid)) {}

// While the pidfd shows the process running, its pid cannot have passed to another process, so the
// check has to come after the read; made before it, the pid could still change hands in between.
ProcessToken::ProcessToken(const Process& process, std::uint32_t access)
    : m_access(access), m_credentials(ReadCredentials(process.Pid())) {
    // The pid could have named another process by the time it was read.
    if (!process.IsRunning()) ThrowError(ESRCH, L"OpenProcessToken");
}

ProcessToken::ProcessToken(const Credentials& confirmed, std::uint32_t access)
    : m_access(access), m_credentials(confirmed) {}

// The new token keeps the other's access bits, so it can be queried or duplicated again only if
// the other could.
ProcessToken::ProcessToken(const ProcessToken& other, DuplicateOp) : m_access(other.m_access) {
    if ((other.m_access & c_tokenDuplicate) == 0) ThrowError(EACCES, L"DuplicateTokenEx");
    m_credentials = other.m_credentials;
}

void ProcessToken::CheckQuery() const {
    if ((m_access & c_tokenQuery) == 0) ThrowError(EACCES, L"Can't get size for GetTokenInformation()");
}

TokenUser ProcessToken::QueryUser() const {
    CheckQuery();
    return TokenUser{m_credentials.m_uid};
}

LogonId ProcessToken::QueryLogonId() const {
    CheckQuery();
    // A uid above 2147483647 turns negative: 4294967294 becomes -2 and is printed as "-2".
    return LogonId{static_cast<std::int32_t>(m_credentials.m_uid), m_credentials.m_session};
}

const Credentials& ProcessToken::QueryCredentials() const {
    CheckQuery();
    return m_credentials;
}

std::wstring ProcessToken::GetSid(const TokenUser& user) { return Sid::ForUser(user.m_uid).ToString(); }

std::wstring ProcessToken::GetAccountName(const TokenUser& user) {
    long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buffer(hint > 0 ? static_cast<std::size_t>(hint) : 4096, '\0');
    passwd entry{};
    passwd* found = nullptr;
    int rc = 0;
    // ERANGE means the buffer was too small for the entry. It is doubled until it holds at least 1
    // MiB; if that is still too small, ERANGE is thrown below.
    while ((rc = ::getpwuid_r(user.m_uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < (1u << 20)) {
        buffer.resize(buffer.size() * 2);
    }
    if (rc != 0) ThrowError(rc, L"LookupAccountSid() is failed");
    // getpwuid_r returns 0 with a null result when the uid has no entry, so this case needs its
    // own error.
    if (found == nullptr) ThrowError(ENOENT, L"LookupAccountSid() is failed");

    // pw_name points into buffer, so it is converted while buffer is alive.
    const std::wstring name = Utils::AnsiToWide(found->pw_name);
    ApiStrInOut out;
    if (name.size() <= ApiStrInOut::c_size) name.copy(out.Buffer(), name.size());
    out.Length() = static_cast<std::uint32_t>(std::min<std::size_t>(name.size(), 0xFFFFFFFFu));
    return out.GetResult();
}

SpecialSid ProcessToken::SpecialSidOf(const TokenUser& user) {
    return GetSid(user) == L"S-1-5-18" ? SpecialSid::LocalSystem : SpecialSid::None;
}

TokenInfo ProcessToken::GetTokenInfo() const {
    TokenInfo info;
    // This query comes first, so a token without c_tokenQuery throws before any account lookup.
    info.m_logonSession = FormatLogonId(QueryLogonId());
    const TokenUser user = QueryUser();
    info.m_sid = GetSid(user);
    info.m_special = SpecialSidOf(user);
    info.m_accountName = GetAccountName(user);
    return info;
}

}  // namespace Win32
