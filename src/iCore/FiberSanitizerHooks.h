#pragma once

// Boost.Context switches stacks behind the sanitizers' back: AddressSanitizer then takes the
// body's stack for a heap block (and a throw on it for a wild stack access), ThreadSanitizer
// loses track of the thread's stack. The fiber reports every switch through these hooks,
// which compile to nothing in builds without a sanitizer.

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define VDI_FIBER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VDI_FIBER_ASAN 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define VDI_FIBER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VDI_FIBER_TSAN 1
#endif
#endif

#if defined(VDI_FIBER_ASAN)
#include <sanitizer/common_interface_defs.h>
#endif
#if defined(VDI_FIBER_TSAN)
#include <sanitizer/tsan_interface.h>
#endif

namespace iCore::details {

// One per fiber. "Outside" is the code that resumes the body, "inside" the body's stack.
class FiberSanitizerHooks {
public:
    FiberSanitizerHooks() {
#if defined(VDI_FIBER_TSAN)
        m_bodyFiber = __tsan_create_fiber(0);
#endif
    }

    ~FiberSanitizerHooks() { BodyEnded(); }

    FiberSanitizerHooks(const FiberSanitizerHooks&) = delete;
    FiberSanitizerHooks& operator=(const FiberSanitizerHooks&) = delete;

    // The body's stack: lowest address and size.
    void SetBodyStack([[maybe_unused]] const void* bottom, [[maybe_unused]] std::size_t size) {
#if defined(VDI_FIBER_ASAN)
        m_bodyBottom = bottom;
        m_bodySize = size;
#endif
    }

    // Outside, right before switching into the body.
    void BeforeEnterBody() {
#if defined(VDI_FIBER_ASAN)
        __sanitizer_start_switch_fiber(&m_outsideFakeStack, m_bodyBottom, m_bodySize);
#endif
#if defined(VDI_FIBER_TSAN)
        m_resumerFiber = __tsan_get_current_fiber();
        __tsan_switch_to_fiber(m_bodyFiber, 0);
#endif
    }

    // Outside, right after the body switched back (suspended or ended).
    void AfterLeaveBody() {
#if defined(VDI_FIBER_ASAN)
        __sanitizer_finish_switch_fiber(m_outsideFakeStack, nullptr, nullptr);
#endif
    }

    // Inside, first thing after each switch into the body: learns the resumer's stack.
    void OnBodyEntered() {
#if defined(VDI_FIBER_ASAN)
        __sanitizer_finish_switch_fiber(m_bodyFakeStack, &m_resumerBottom, &m_resumerSize);
#endif
    }

    // Inside, right before switching back to the resumer; ending: the body will not return.
    void BeforeLeaveBody([[maybe_unused]] bool ending) {
#if defined(VDI_FIBER_ASAN)
        __sanitizer_start_switch_fiber(ending ? nullptr : &m_bodyFakeStack, m_resumerBottom, m_resumerSize);
#endif
#if defined(VDI_FIBER_TSAN)
        __tsan_switch_to_fiber(m_resumerFiber, 0);
#endif
    }

    // Outside, once the body has ended.
    void BodyEnded() {
#if defined(VDI_FIBER_TSAN)
        if (m_bodyFiber != nullptr) __tsan_destroy_fiber(m_bodyFiber);
        m_bodyFiber = nullptr;
#endif
    }

private:
#if defined(VDI_FIBER_ASAN)
    const void* m_bodyBottom = nullptr;
    std::size_t m_bodySize = 0;
    void* m_outsideFakeStack = nullptr;
    void* m_bodyFakeStack = nullptr;
    const void* m_resumerBottom = nullptr;
    std::size_t m_resumerSize = 0;
#endif
#if defined(VDI_FIBER_TSAN)
    void* m_bodyFiber = nullptr;
    void* m_resumerFiber = nullptr;
#endif
};

}  // namespace iCore::details
