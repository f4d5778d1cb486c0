/*
 * Renders an error's kind and text; m_peerClosed, m_closeReason and m_refusedStatus stay out.
 */
#include "ObWebSock/WsError.h"

#include <fmt/xchar.h>

namespace ObWebSock {

std::wstring WsError::ToString() const { return fmt::format(L"{} '{}'", m_type.ToWString(), m_text); }

}  // namespace ObWebSock
