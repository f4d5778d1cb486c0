/*
 * Ties one malloc block to an object's lifetime.
 */
#include "Platform/LinuxImpl/RaiiMalloc.h"

#include <fmt/format.h>

#include <cstdlib>
#include <limits>

#include "ESS/Raise.h"

namespace Win32 {

RaiiMalloc::RaiiMalloc(std::uint64_t size) : m_size(size) {
    // A size beyond size_t skips malloc instead of being truncated, and the null pointer then
    // throws.
    if (size <= std::numeric_limits<std::size_t>::max()) m_p = std::malloc(static_cast<std::size_t>(size));
    if (m_p == nullptr) ESS_THROW(ESS::Exception, fmt::format("Failed malloc() for {} bytes", size));
}

RaiiMalloc::~RaiiMalloc() { std::free(m_p); }

}  // namespace Win32
