#pragma once

// How many descriptors this process may hold. A server that takes connections from many
// peers raises its own soft limit to the hard one at start (the kernel's default soft limit
// of 1024 is meant for programs that still use select()), then sizes its bounds from what
// it got.
//
// Usage:
//   const Platform::DescriptorLimits limits = Platform::RaiseDescriptorLimit();
//   log.Add(TagInfo(), "descriptor limit {} (hard {})", limits.m_soft, limits.m_hard);

#include <cstdint>

namespace Platform {

struct DescriptorLimits {
    std::uint64_t m_soft = 0;
    std::uint64_t m_hard = 0;  // "unlimited" as the largest value
};

// The limits as they are now.
DescriptorLimits CurrentDescriptorLimits();

// Raises the soft limit to the hard one; returns the limits in force afterwards (unchanged
// where the kernel refused).
DescriptorLimits RaiseDescriptorLimit();

}  // namespace Platform
