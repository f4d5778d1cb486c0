#pragma once

#include <cstdint>

#include "ObWebSock/WsData.h"
#include "Utils/Random.h"

namespace ObWsTests {

// Packet number index of every connection of the main test: binary or text, of a length
// between minSize and maxSize, the same on every run (the receiver regenerates it).
ObWebSock::WsData MakeTestPacket(std::uint32_t index, std::uint32_t minSize, std::uint32_t maxSize);

// length characters of the generator's default alphabet, as text or as bytes.
ObWebSock::WsData MakeTextData(Utils::Random& random, std::uint64_t length);
ObWebSock::WsData MakeBinaryData(Utils::Random& random, std::uint64_t length);

}  // namespace ObWsTests
