#pragma once

#include <string>

#include "ObLogV2/ObLogTagV2.h"
#include "ObWebSock/WsError.h"

namespace VelorinVdi::Common {

// The error's text ("<kind> '<text>'") for the transports' users, without the source
// locations that the system's error texts carry ("[system:98 at /usr/include/...]" becomes
// "[system:98]"): users and peers see a reason, not the library's file names.
std::wstring WsErrorText(const ObWebSock::WsError& error);

// How a connection's end is logged: Info when the peer closed it with a close frame (every
// polite close of an application or a media process), Warning for any other end.
const ObLogV2::Tag& WsEndLogTag(const ObWebSock::WsError& error);

}  // namespace VelorinVdi::Common
