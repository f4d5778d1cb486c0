#pragma once

// The kind of an "error" message to the WebSocket peer; its value text is the message's
// "name".

#include "ObMeta/ObMetaEnum.h"

namespace VelorinVdi::Ws2VirtCh {

// generic: no sender; bad_state_for_send: the virtual channel refused a "send";
// bad_msg_format: a received text could not be parsed; win_service: the service run mode's
// own errors.
OBMETA_SMART_ENUM(ErrKind, generic, bad_state_for_send, bad_msg_format, win_service);

}  // namespace VelorinVdi::Ws2VirtCh
