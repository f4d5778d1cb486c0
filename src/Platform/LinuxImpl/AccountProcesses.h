#pragma once

// The processes of one account: those whose real uid is the account's, set-id programs the
// account started included (of another account's set-uid programs only where the host keeps
// them dumpable: see ProcessOfAccount). Only these may hold a socket the account made and
// still be asked about it. Of what other accounts run, nothing is read beyond a stat of a process's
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
// the owner of its entry may be the account: the account itself or root, or any owner where
// anyOwner. The kernel gives the /proc/<pid> folder the process's effective uid, dumpable
// or not (only the files inside go to root while it is not dumpable). So a process of the
// account running another account's set-uid program, or that set its effective uid to
// another account, is found where that account is root or anyOwner holds, and never
// otherwise: its entry is that other account's, whose processes are not read.
std::optional<AccountProcess> ProcessOfAccount(int procFd, std::uint32_t pid, std::uint32_t account, bool anyOwner);

// Whether processes whose ids changed stay dumpable on this host (fs.suid_dumpable is not 0):
// then every process's status is read for its real uid (anyOwner).
bool SetIdProcessesDumpable();

namespace details {

// The real uid of a /proc/<pid>/status text.
std::optional<std::uint32_t> RealUidFromStatus(std::string_view statusText);

// Whether a process whose /proc entry belongs to owner may have the account as real uid.
bool MayBeOfAccount(std::uint32_t owner, std::uint32_t account, bool anyOwner);

}  // namespace details

}  // namespace Win32
