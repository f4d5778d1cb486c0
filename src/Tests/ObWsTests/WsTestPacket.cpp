/*
 * Builds WebSocket messages whose kind, length and content all come from one generator seeded by
 * the packet number, so two sides can make the same message independently.
 */
#include "Tests/ObWsTests/WsTestPacket.h"

#include <string>

#include "Utils/ByteArray.h"
#include "Utils/StringUtils.h"

namespace ObWsTests {

ObWebSock::WsData MakeTextData(Utils::Random& random, std::uint64_t length) {
    return ObWebSock::WsData(Utils::Utf8ToWide(random.GenerateString(length)));
}

ObWebSock::WsData MakeBinaryData(Utils::Random& random, std::uint64_t length) {
    const std::string bytes = random.GenerateString(length);
    return ObWebSock::WsData(Utils::ByteArray(bytes.data(), bytes.size(), 0));
}

ObWebSock::WsData MakeTestPacket(std::uint32_t index, std::uint32_t minSize, std::uint32_t maxSize) {
    Utils::Random random(index * 3u + 17u);
    // The draws must keep this order, kind, length, then content, since each advances the
    // generator.
    const bool binary = (random.Next(0xFFFFFFFFu) & 1u) != 0;
    // Needs minSize <= maxSize; the + 1 makes maxSize reachable: 10 and 12 give Next(3).
    const std::uint32_t length = minSize + random.Next(maxSize - minSize + 1);
    return binary ? MakeBinaryData(random, length) : MakeTextData(random, length);
}

}  // namespace ObWsTests
