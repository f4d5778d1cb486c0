#pragma once

#include <functional>

#include "Utils/IBasicInterface.h"

namespace Utils {

// Runs the stored function when the scope ends, however it ends.
// The function must not throw: an exception from it ends the process.
class FuncRAII : public IVirtualDestroy {
public:
    explicit FuncRAII(std::function<void()> fn);
    ~FuncRAII() override;
    FuncRAII(const FuncRAII&) = delete;
    FuncRAII& operator=(const FuncRAII&) = delete;

protected:
    std::function<void()> m_fn;
};

// The same guard, with a way to call the clean-up off once the work succeeded.
class FuncRAIIReset : public FuncRAII {
public:
    using FuncRAII::FuncRAII;
    void Reset() { m_fn = nullptr; }
};

}  // namespace Utils
