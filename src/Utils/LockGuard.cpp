/*
 * Releases the lock through OsTryCatch and hands an escaped failure to HaltOnUnexpected; a
 * moved-from guard has nothing to release.
 */
#include "Utils/LockGuard.h"

#include "ESS/Assert.h"
#include "Platform/OsTryCatch.h"

namespace Utils {

LockGuard::~LockGuard() {
    if (m_unlock) {
        ExecuterWrapper unlock(m_unlock);
        if (auto escaped = Platform::OsTryCatch(unlock, Platform::enOsTCTRegular)) {
            ESS::HaltOnUnexpected(*escaped, L"Utils::LockGuard");
        }
    }
    m_unlock = nullptr;
}

}  // namespace Utils
