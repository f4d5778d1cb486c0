/*
 * Asserts that an environment has its session and channel callbacks set.
 */
#include "VdiCommon/VdiServer.h"

#include "ESS/Assert.h"

namespace VdiCommon {

void VdiServerEnv::AssertEmpty() const {
    ESS_ASSERT(m_getVdiInfoCallback);
    ESS_ASSERT(m_createHandleCallback);
}

}  // namespace VdiCommon
