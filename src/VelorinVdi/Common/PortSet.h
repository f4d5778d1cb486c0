#pragma once

#include <vector>

namespace VelorinVdi::Common {

// Candidate ports of a server, in order of preference.
struct PortSet {
    std::vector<int> m_ports;

    // Asserts that there is one.
    int First() const;
    // All but the first.
    PortSet Rest() const;
};

}  // namespace VelorinVdi::Common
