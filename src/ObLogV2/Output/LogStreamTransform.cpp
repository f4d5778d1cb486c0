/*
 * Enciphers by XOR, which undoes itself: a second transform with the same key, run over the result
 * from its first byte, restores the input.
 */
#include "ObLogV2/Output/LogStreamTransform.h"

#include "ESS/Assert.h"

namespace ObLogV2::Details {

Utils::ByteArray StreamTransform::BlockProcess(const void* p, std::size_t count) {
    ESS_ASSERT(p != 0);
    ESS_ASSERT(count > 0);
    Utils::ByteArray out(p, count, 0);
    ProcessInPlace(out.Data(), count);
    return out;
}

void StreamTransform::ProcessInPlace(std::uint8_t* p, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) p[i] ^= static_cast<std::uint8_t>(m_gen() >> 24);
}

}  // namespace ObLogV2::Details
