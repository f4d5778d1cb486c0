#pragma once

// Which identified callers the host service lets in: each account may hold a bounded number
// of sessions, and so may the host, so that one account cannot make user processes without
// limit. Counted are the sessions let in: waiting for their turn to start, starting or
// started.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace AppVdi::WinService {

struct SessionCaps {
    static constexpr std::size_t c_defaultPerAccount = 16;
    static constexpr std::size_t c_defaultPerHost = 256;

    std::size_t m_perAccount = c_defaultPerAccount;
    std::size_t m_perHost = c_defaultPerHost;
};

enum class Admission { Admit, RefuseAccount, RefuseHost };

// admitted: the account of each session already let in. The account's own cap is tested
// first: a caller over both is told that its account holds too many.
Admission AdmitSession(const std::vector<std::uint32_t>& admitted, std::uint32_t account, const SessionCaps& caps);

// What a refused desktop application is told after "Service init error: "; empty for Admit.
std::wstring RefusalText(Admission admission);

}  // namespace AppVdi::WinService
