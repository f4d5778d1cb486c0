#include "AppVdi/WinService/CloseReason.h"

#include "Utils/StringUtils.h"

namespace AppVdi::WinService {

std::string CloseReason(const std::wstring& text) {
    constexpr std::size_t c_maxReasonBytes = 123;
    std::string reason = Utils::WideToUtf8(text);
    if (reason.size() <= c_maxReasonBytes) return reason;
    std::size_t end = c_maxReasonBytes;
    while (end > 0 && (static_cast<unsigned char>(reason[end]) & 0xC0) == 0x80) --end;  // a continuation byte
    reason.resize(end);
    return reason;
}

}  // namespace AppVdi::WinService
