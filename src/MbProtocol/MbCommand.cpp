#include "MbProtocol/MbCommand.h"

#include "Utils/UtilsAlgorithm.h"

namespace MbProtocol {

CommandList::Info::Info(const std::string& name, const CreateFn& createFn, bool silent)
    : m_name(name), m_createFn(createFn), m_silent(silent) {
    ESS_ASSERT(m_createFn);
}

CommandId CommandList::TypeToCommand(const std::string& typeName) const {
    for (std::size_t i = 0; i < m_types.size(); ++i)
        if (m_types[i].m_name == typeName) return CommandId(static_cast<std::int32_t>(i));
    return CommandId::Bad();
}

PayloadPtr CommandList::Create(CommandId id, const Utils::ByteArray& body) const {
    const int i = id.Value();
    ESS_ASSERT(Utils::ValidateIndex(m_types, i));
    return m_types[static_cast<std::size_t>(i)].m_createFn(body);
}

bool CommandList::GetInfoFlag(int index) const {
    // A negative index is an index error of the list (std::out_of_range from at()).
    if (index >= 0 && static_cast<std::size_t>(index) >= m_types.size()) return false;
    return m_types.at(static_cast<std::size_t>(index)).m_silent;
}

const TagPacket& TagPacket::Instance() {
    // Created on first use and never freed: packet lines may be written from static
    // destructors of other components.
    static const TagPacket* const s_pTag = new TagPacket();
    return *s_pTag;
}

}  // namespace MbProtocol
