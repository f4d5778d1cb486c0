#pragma once

// Which identified callers the host service lets in: each account may hold a bounded number
// of sessions, and so may the host, so that one account cannot make user processes without
// limit. The host's bound stops only accounts past their first few sessions (HostShare): no
// set of other accounts can refuse an account, root included, those. Counted are the sessions
// let in: waiting for their turn to start, starting or started.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace AppVdi::WinService {

struct SessionCaps {
    static constexpr std::size_t c_defaultPerAccount = 16;
    static constexpr std::size_t c_defaultPerHost = 256;
    static constexpr std::size_t c_defaultKeptPerAccount = 4;

    std::size_t m_perAccount = c_defaultPerAccount;
    std::size_t m_perHost = c_defaultPerHost;
    // Each account's first sessions, which the host's bound never refuses (the account's own
    // cap still does).
    std::size_t m_keptPerAccount = c_defaultKeptPerAccount;
};

enum class Admission { Admit, RefuseAccount, RefuseHost };

// admitted: the account of each session already let in. The account's own cap is tested
// first: a caller over both is told that its account holds too many. The host holds at most
// m_perHost sessions plus m_keptPerAccount of each account.
Admission AdmitSession(const std::vector<std::uint32_t>& admitted, std::uint32_t account, const SessionCaps& caps);

// What a refused desktop application is told after "Service init error: "; empty for Admit.
std::wstring RefusalText(Admission admission);

}  // namespace AppVdi::WinService
