/*
 * Draws random identifiers from one shared generator; the mutex keeps concurrent callers from
 * disturbing its state.
 */
#include "SessTranspLayer/StlIds.h"

#include <mutex>

#include "Platform/Timing.h"
#include "Utils/Random.h"

namespace SessTranspLayer {

namespace {

std::mutex g_idMutex;

// 1 .. 0xFFFFFFFF; the caller holds g_idMutex.
std::uint32_t DrawLocked() {
    static Utils::Random generator(Platform::TickCount());
    return generator.Next(0xFFFFFFFF) + 1;
}

}  // namespace

std::uint32_t GenerateSessionId() {
    std::lock_guard<std::mutex> lock(g_idMutex);
    return DrawLocked();
}

std::uint64_t GenerateSrcId() {
    std::lock_guard<std::mutex> lock(g_idMutex);
    const std::uint64_t r1 = DrawLocked();
    const std::uint64_t r2 = DrawLocked();
    // Both factors lie in 1 .. 2^32 - 1, so the product is not 0 and cannot wrap in 64 bits.
    return r1 * r2;
}

}  // namespace SessTranspLayer
