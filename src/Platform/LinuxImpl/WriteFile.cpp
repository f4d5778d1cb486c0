#include "Platform/LinuxImpl/WriteFile.h"

#include <filesystem>

#include "Platform/OpenFileForWrite.h"
#include "Utils/StringUtils.h"

namespace Win32 {

WriteFile::WriteFile(const std::wstring& path) {
    const std::filesystem::path name(Utils::WideToUtf8(path));
    m_h = Platform::OpenFileForWrite(name, Platform::WritePolicy::PrivateLocked, Platform::WriteStart::Truncate).Release();
}

}  // namespace Win32
