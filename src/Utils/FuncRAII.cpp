#include "Utils/FuncRAII.h"

#include "ESS/Assert.h"

namespace Utils {

FuncRAII::FuncRAII(std::function<void()> fn) : m_fn(std::move(fn)) { ESS_ASSERT(m_fn); }

// noexcept (implicitly): a throwing clean-up terminates the process.
FuncRAII::~FuncRAII() {
    if (m_fn) m_fn();
    m_fn = nullptr;
}

}  // namespace Utils
