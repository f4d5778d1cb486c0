#include "Platform/LinuxImpl/ProcInfo.h"

#include <utility>

#include "Platform/LinuxImpl/ChildReaper.h"

namespace Win32 {

ProcInfo::~ProcInfo() { details::ReapWhenEnded(m_hProcess); }

ProcInfo::ProcInfo(ProcInfo&& other) noexcept
    : m_hProcess(std::exchange(other.m_hProcess, -1)), m_processId(std::exchange(other.m_processId, 0)) {}

ProcInfo& ProcInfo::operator=(ProcInfo&& other) noexcept {
    if (this != &other) {
        details::ReapWhenEnded(m_hProcess);
        m_hProcess = std::exchange(other.m_hProcess, -1);
        m_processId = std::exchange(other.m_processId, 0);
    }
    return *this;
}

int ProcInfo::Release() {
    m_processId = 0;
    return std::exchange(m_hProcess, -1);
}

}  // namespace Win32
