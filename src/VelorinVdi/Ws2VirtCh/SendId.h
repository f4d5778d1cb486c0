#pragma once

// The "id" of a "send" text of the desktop application, and the send an answer names, read
// without building the message: what a relay that carries the text unparsed needs in order
// to answer it with an "error" ("id_orig") when it cannot deliver it, and to know which of
// them its peer has answered. One pass over the text, no copy of its values, so
// a large text costs its bytes' reading only.

#include <cstdint>
#include <optional>
#include <string_view>

namespace VelorinVdi::Ws2VirtCh {

// The text must be one JSON document as the protocol reads it (comments allowed, escapes of
// lone surrogates taken, at most its depth), an object whose member "type" is the string
// "send" and whose member "id" a whole number the protocol reads as its id (of a member
// named twice, the last counts, as for the protocol's reader). Empty otherwise. What else
// the protocol asks of a "send" ("ver", "data") is not checked: the text names itself that
// send.
std::optional<std::int64_t> SendId(std::string_view utf8);

// The "send" a "recv" or an "error" of the bridge names with its "id_orig", read the same
// way: the answer of a relaying peer, which the relay in front of it learns from without
// parsing what it carries.
struct AnsweredSend {
    std::int64_t m_id;
    bool m_isRecv;  // a "recv" (else an "error")
};
std::optional<AnsweredSend> AnswerOrigin(std::string_view utf8);

}  // namespace VelorinVdi::Ws2VirtCh
