#pragma once

// How many times slower this build runs than a plain optimised one. The built-in checks
// stretch their time budgets by it, so that a sanitizer build measures the code under test
// rather than the instrumentation.

namespace Platform {

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VDI_PLATFORM_TSAN 1
#endif
#if __has_feature(address_sanitizer)
#define VDI_PLATFORM_ASAN 1
#endif
#endif

#if defined(__SANITIZE_THREAD__) || defined(VDI_PLATFORM_TSAN)
inline constexpr int c_buildSlowdown = 5;
#elif defined(__SANITIZE_ADDRESS__) || defined(VDI_PLATFORM_ASAN)
inline constexpr int c_buildSlowdown = 3;
#else
inline constexpr int c_buildSlowdown = 1;
#endif

#undef VDI_PLATFORM_TSAN
#undef VDI_PLATFORM_ASAN

}  // namespace Platform
