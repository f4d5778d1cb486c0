#pragma once

#include "Utils/IBasicInterface.h"

namespace Utils {

// A piece of work handed to a guarded call.
class IExecutor : public IBasicInterface {
public:
    virtual void Execute() = 0;
};

// Adapts any callable (kept by reference) to IExecutor; adds no catching of its own.
template <class Fn>
class ExecuterWrapper final : public IExecutor {
public:
    explicit ExecuterWrapper(Fn& fn) : m_fn(fn) {}
    void Execute() override { m_fn(); }

private:
    Fn& m_fn;
};

}  // namespace Utils
