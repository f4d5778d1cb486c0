#pragma once

// The relay bytes each account may make the host service hold, per direction: what its
// desktop applications send and what its user processes send each have a budget, shared by
// all the account's sessions (the frames being read, then held until written on: waiting in
// the relay or in the other socket's writes). Past it, that account's sockets of that side
// are read no further until its bytes drain (ObWebSock::ReadBudget), while other accounts
// go on. Two budgets, not one: a user process answers what it was sent, and holds its reads
// while its answers wait; with one budget full of frames for it, its answers could never be
// read and neither side would move. The budgets are thread-safe; this registry is used on
// the service's thread. An account's budgets live as long as a socket holds them.
//
// Each side's budgets also share a host bound (ObWebSock::ReadBudgetPool): an account may
// hold thousands of uids, each an account here. Past it, an account above its share of the
// host's bytes is read no further until they drain; root and an account within its share
// are held back by their own budgets alone.
//
// Usage:
//     RelayBudgets budgets(64 << 20, 64 << 20);
//     const std::shared_ptr<const AccountRelayBudgets> b = budgets.For(uid);
//     jsSocket.ChargeReadsTo(b->m_fromDesktop);

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "ObWebSock/ReadBudget.h"
#include "ObWebSock/ReadBudgetPool.h"

namespace AppVdi::WinService {

struct AccountRelayBudgets {
    std::shared_ptr<ObWebSock::ReadBudget> m_fromDesktop;  // read from the desktop applications
    std::shared_ptr<ObWebSock::ReadBudget> m_fromUser;     // read from the user processes
};

class RelayBudgets {
public:
    // Tens of megabytes each way: the largest frame and some, far below what a host's memory
    // holds for each of its accounts.
    static constexpr std::size_t c_defaultBytesPerAccount = 64 * 1024 * 1024;
    // One account's budget: an account alone may fill its own; past it the accounts share it,
    // and the host holds at most three times it each way (ObWebSock::ReadBudgetPool).
    static constexpr std::size_t HostBytesFor(std::size_t bytesPerAccount) { return bytesPerAccount; }
    static constexpr std::size_t c_defaultBytesPerHost = c_defaultBytesPerAccount;

    // A pause of an account's reading begins (ObWebSock::ReadBudget::Make); called on the
    // waiting socket's thread. byHost: the account had room, the host's bound held it back.
    using PauseFn = std::function<void(std::uint32_t account, bool fromDesktop, bool byHost)>;

    explicit RelayBudgets(std::size_t bytesPerDirection = c_defaultBytesPerAccount,
                          std::size_t hostBytesPerDirection = c_defaultBytesPerHost);

    // For the budgets made from now on.
    void OnPause(PauseFn onPause) { m_onPause = std::move(onPause); }

    std::size_t BytesPerDirection() const { return m_bytes; }
    std::size_t HostBytesPerDirection() const { return m_fromDesktopHost->Bound(); }
    // What all accounts' budgets of that side hold.
    const ObWebSock::ReadBudgetPool& HostPool(bool fromDesktop) const {
        return fromDesktop ? *m_fromDesktopHost : *m_fromUserHost;
    }
    // The account's budgets: those its sockets hold, or new ones.
    std::shared_ptr<const AccountRelayBudgets> For(std::uint32_t account);

private:
    std::size_t m_bytes;
    const std::shared_ptr<ObWebSock::ReadBudgetPool> m_fromDesktopHost;
    const std::shared_ptr<ObWebSock::ReadBudgetPool> m_fromUserHost;
    PauseFn m_onPause;
    std::map<std::uint32_t, std::weak_ptr<const AccountRelayBudgets>> m_budgets;
};

}  // namespace AppVdi::WinService
