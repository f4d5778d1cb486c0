#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "ESS/Assert.h"

namespace VdiApi::Shared {

// Copies a text into a fixed array whose unused rest stays as it was (zero-filled by the
// caller); the text must fit.
template <std::size_t TArrSize>
void ArrCopy(char (&dst)[TArrSize], std::string_view src) {
    ESS_ASSERT(TArrSize >= src.size());
    std::copy(src.begin(), src.end(), dst);
}

}  // namespace VdiApi::Shared
