#pragma once

// The user process's word to the host service on the link between them, which no desktop
// application sees: how many of the text frames it has read from the service its bridge has
// taken on. A frame taken on is the bridge's to answer from then on (it refuses it, or its
// link keeps it until the far side counts it taken, and answers it should the link end), so
// the service need not wait for a "send" among them to come back answered before it reads
// more of the desktop application: a far side's own messages, numbered as it likes, never
// tell it that. The service reads the text and never relays it. One exact form, which no
// message the bridge writes for its peer can take: {"type":"frames_taken","count":<n>}.
//
//     transport.SendUtf8(Ws2VirtCh::FramesTakenText(read));        // the user process
//     if (const auto n = Ws2VirtCh::FramesTakenCount(utf8)) ...     // the service

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace VelorinVdi::Ws2VirtCh {

// The user process gives its word each time it has taken this many more frames on: the
// service's bound of frames handed and not taken on is far above it, so that a word a turn,
// one more frame for each send at any rate below a burst, would buy it nothing.
inline constexpr std::uint64_t c_framesTakenStep = 1024;

std::string FramesTakenText(std::uint64_t count);
// The count of a text of exactly that form (a decimal number without sign or leading zeros
// that fits 64 bits); empty for any other text.
std::optional<std::uint64_t> FramesTakenCount(std::string_view utf8);

}  // namespace VelorinVdi::Ws2VirtCh
