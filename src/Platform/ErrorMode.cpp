#include "Platform/ErrorMode.h"

#include <atomic>

namespace Platform {

namespace {

std::atomic<std::uint32_t> g_errorMode{0};

}  // namespace

// Kept out of line: a guard may patch it.
__attribute__((noinline)) std::uint32_t SetErrorMode(std::uint32_t mode) { return g_errorMode.exchange(mode); }

std::uint32_t GetErrorMode() { return g_errorMode.load(); }

}  // namespace Platform
