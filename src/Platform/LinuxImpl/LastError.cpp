#include "Platform/LinuxImpl/LastError.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <cerrno>
#include <cstring>

#include "ESS/Raise.h"
#include "Platform/EarlyReport.h"
#include "Platform/UniqueFd.h"
#include "Utils/StringUtils.h"

namespace Win32 {

std::wstring FormatSystemMessage(std::uint32_t code) {
    const int number = static_cast<int>(code);
    // glibc invents "Unknown error N" for numbers it has no name for; those have no text.
    if (code > 0x7FFFFFFFu || ::strerrorname_np(number) == nullptr) return {};
    char buffer[256];
    const char* text = ::strerror_r(number, buffer, sizeof buffer);
    return Utils::AnsiToWide(text != nullptr ? text : "");
}

std::wstring LastErrorText(int code, const std::wstring& context) {
    std::wstring text = L"Win LastError";
    if (!context.empty()) text += fmt::format(L" for '{}'", context);
    text += L": ";
    text += FormatSystemMessage(static_cast<std::uint32_t>(code));
    return text;
}

void ThrowError(int code, const std::wstring& context) {
    ESS_THROW(ESS::Exception, LastErrorText(code, context));
}

void ThrowLastError(const std::wstring& context) {
    const int code = errno;
    ThrowError(code, context);
}

void CloseHandleChecked(int fd, const std::wstring& owner) {
    // A negative number is no descriptor: closing it fails as close() itself would.
    const int code = fd < 0 ? EBADF : Platform::UniqueFd(fd).Close();
    if (code == 0) return;
    try {
        const auto handle = static_cast<std::uintptr_t>(static_cast<std::intptr_t>(fd));
        Platform::ReportEarly(fmt::format(L"CloseHandle() in '{}' failed for h {:#x}: {}", owner, handle,
                                          FormatSystemMessage(static_cast<std::uint32_t>(code))));
    } catch (...) {
        // Destructors call this: a failed report is dropped.
    }
}

}  // namespace Win32
