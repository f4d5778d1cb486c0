#pragma once

#include "Platform/UniqueFd.h"

namespace Win32::details {

// Takes over the process descriptor of a child of ours that nobody waits for any more:
// the child is reaped as soon as it ends (at once when it has ended already), then the
// descriptor is closed. Children never stay zombies for want of a waiter.
void ReapWhenEnded(Platform::UniqueFd pidfd);

// Reaps the child behind the descriptor if it has ended; true when it has been reaped
// (now or before). Stores the exit status when given a place for it.
[[nodiscard]] bool TryReap(int pidfd, int* status = nullptr);

}  // namespace Win32::details
