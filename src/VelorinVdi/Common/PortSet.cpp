#include "VelorinVdi/Common/PortSet.h"

#include "ESS/Assert.h"

namespace VelorinVdi::Common {

int PortSet::First() const {
    ESS_ASSERT(!m_ports.empty());
    return m_ports.front();
}

PortSet PortSet::Rest() const {
    if (m_ports.empty()) return {};
    return PortSet{std::vector<int>(m_ports.begin() + 1, m_ports.end())};
}

}  // namespace VelorinVdi::Common
