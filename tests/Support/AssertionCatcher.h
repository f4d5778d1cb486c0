#pragma once

#include <functional>
#include <optional>
#include <string>

#include "ESS/ExceptionHook.h"

namespace Testing {

// Turns failed assertions into exceptions for the lifetime of the object and remembers
// the text of the last one, so tests can check refusals without ending the process.
class AssertionCatcher {
public:
    // The assertion text fn failed with, or nothing when it did not assert.
    // Not inlined: g++ 12 with sanitizers otherwise sees the optional text as maybe-uninitialized.
    [[gnu::noinline]] std::optional<std::wstring> Catch(const std::function<void()>& fn) {
        m_recorder.m_last.reset();
        try {
            fn();
        } catch (const ESS::HookRethrow&) {
            return m_recorder.m_last;
        }
        return std::nullopt;
    }

    int Count() const { return m_rethrow.getCounter(); }

private:
    struct Recorder : ESS::ExceptionHook {
        void Hook(const ESS::BaseException* e) override {
            if (dynamic_cast<const ESS::Assertion*>(e) != nullptr) m_last = e->Text();
        }
        std::optional<std::wstring> m_last;
    };

    // Registered first, so called last (hooks run newest first).
    ESS::ExceptionHookRethrow<ESS::HookRethrow> m_rethrow;
    Recorder m_recorder;
};

}  // namespace Testing
