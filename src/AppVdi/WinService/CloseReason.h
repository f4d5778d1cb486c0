#pragma once

// The reason a close frame carries: the text's UTF-8, cut at a character boundary to the
// protocol's 123 bytes (a longer one could not be sent at all).

#include <string>

namespace AppVdi::WinService {

std::string CloseReason(const std::wstring& text);

}  // namespace AppVdi::WinService
