/*
 * Turns the filled buffer and its reported length into a string; 1024 passes, 1025 throws.
 */
#include "Platform/LinuxImpl/ApiStrInOut.h"

#include "ESS/Raise.h"

namespace Win32 {

std::wstring ApiStrInOut::GetResult() const {
    if (m_length > c_size) ESS_THROW(ESS::Exception, "ApiStrInOut bad output string size");
    return std::wstring(m_buffer.data(), m_length);
}

}  // namespace Win32
