#pragma once

#include <string>

#include "ObWebSock/WsError.h"

namespace VelorinVdi::Common {

// The error's text ("<kind> '<text>'") for the transports' users, without the source
// locations that the system's error texts carry ("[system:98 at /usr/include/...]" becomes
// "[system:98]"): users and peers see a reason, not the library's file names.
std::wstring WsErrorText(const ObWebSock::WsError& error);

}  // namespace VelorinVdi::Common
