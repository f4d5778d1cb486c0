/*
 * Builds the field description of the bridge's exit request, whose one field is m_dummy.
 */
#include "MbProtocol/MbBridgeCommands.h"

namespace MbProtocol {

std::shared_ptr<ObMeta::Info> RequestExitBridge::CreateInfo() {
    auto info = std::make_shared<ObMeta::Info>(this);
    OBMETA_ADD_FIELD(info, m_dummy);
    return info;
}

}  // namespace MbProtocol
