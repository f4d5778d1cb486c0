#pragma once

// The processes of one account: those whose real uid is the account's, set-id programs the
// account started included. Only these may hold a socket the account made and still be
// asked about it. Of what other accounts run, nothing is read beyond a stat of a process's
// /proc entry and, where that cannot tell, its status: never its descriptors. So the cost of
// a look-up grows with what the caller's own account holds, not with what others hold.
//
// Usage:
//   const bool anyOwner = Win32::SetIdProcessesDumpable();
//   for (pid : pids under /proc) if (Win32::ProcessOfAccount(procFd, pid, uid, anyOwner)) { ... read its descriptors ... }

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Win32 {

// A process of the account as read to find it: the owner of its /proc entry and the start
// of its status text (one page, which holds its ids).
struct AccountProcess {
    std::uint32_t m_entryOwner = 0;
    std::string m_status;
};

// The process under procFd (an open /proc, or a tree laid out like it) when it has the
// account as its real uid; nothing otherwise or once it ended. Its status is read only when
// the owner of its entry allows it: the kernel gives the entry the effective uid, or root's
// while the process is not dumpable, and a process whose ids changed (a set-id program, a
// process that changed its uids) is not dumpable unless the host says so (fs.suid_dumpable,
// anyOwner).
std::optional<AccountProcess> ProcessOfAccount(int procFd, std::uint32_t pid, std::uint32_t account, bool anyOwner);

// Whether processes whose ids changed stay dumpable on this host (fs.suid_dumpable is not 0):
// then an entry's owner tells nothing of its real uid.
bool SetIdProcessesDumpable();

namespace details {

// The real uid of a /proc/<pid>/status text.
std::optional<std::uint32_t> RealUidFromStatus(std::string_view statusText);

// Whether a process whose /proc entry belongs to owner may have the account as real uid.
bool MayBeOfAccount(std::uint32_t owner, std::uint32_t account, bool anyOwner);

}  // namespace details

}  // namespace Win32
