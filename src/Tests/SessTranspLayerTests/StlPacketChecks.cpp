// The packet reader without a connection: a known stream one byte at a time, and random chunks.

#include <memory>
#include <vector>

#include <fmt/format.h>

#include "ObLogV2/ObLogNodeV2.h"
#include "ObLogV2/ObLogRootV2.h"
#include "Platform/Timing.h"
#include "SessTranspLayer/StlPacketSerializer.h"
#include "TestFw2/Check.h"
#include "Tests/SessTranspLayerTests/StlFlowChecks.h"
#include "Utils/Random.h"

namespace SessTranspLayerTests {

namespace {

using SessTranspLayer::StlCmd;
using SessTranspLayer::StlPacket;
using SessTranspLayer::StlPacketSerializer;

void AppendRandom(Utils::Random& random, Utils::ByteArray& target, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const auto byte = static_cast<unsigned char>(random.Next(256));
        target.Append(&byte, 1, true);
    }
}

// 100 random bytes, then a lone magic whose header never follows: a false start.
void AddNoise(Utils::Random& random, Utils::ByteArray& target) {
    AppendRandom(random, target, 100);
    Utils::ByteArray header = StlPacketSerializer::Serialize(StlPacket(1, 2, 3, StlCmd::cmdConnect, {}));
    const Utils::ByteArray magic = header.CutFromBegin(4);
    target.Append(magic.Data(), magic.Size(), true);
}

}  // namespace

void PacketTest() {
    Utils::Random random;
    Utils::ByteArray origData;
    AddNoise(random, origData);
    const Utils::ByteArray good = StlPacketSerializer::Serialize(StlPacket(1, 2, 3, StlCmd::cmdConnect, origData));
    // The same packet with its last payload byte one less: its payload check sum fails.
    Utils::ByteArray corrupted = good;
    corrupted.Resize(good.Size() - 1);
    const auto last = static_cast<unsigned char>(good[good.Size() - 1] - 1);
    corrupted.Append(&last, 1, true);

    Utils::ByteArray stream;
    AddNoise(random, stream);
    stream.Append(corrupted, true);
    stream.Append(good, true);
    AddNoise(random, stream);
    stream.Append(good, true);
    AddNoise(random, stream);

    StlPacketSerializer reader;
    std::vector<std::unique_ptr<StlPacket>> pv;
    for (std::size_t i = 0; i < stream.Size(); ++i) {
        auto result = reader.ProcessData(Utils::ByteArray(&stream[i], 1, 1));
        if (!result.m_packet) continue;
        const auto& p = result.m_packet;
        TUT_ASSERT(p->m_data == origData);
        pv.push_back(std::move(result.m_packet));
    }
    TUT_ASSERT(pv.size() == 2);
}

void RndPacketTest() {
    // Seeded from the clock so that runs differ; the seed is logged and named on failure.
    const std::uint32_t seed = Platform::TickCount();
    ObLogV2::Log log(ObLog::Root(), "RndPacketTest", ObLogV2::CtorMode::Unique, ObLogV2::ChildrenDetach::Forbid);
    log.Add(ObLogV2::StandardTags::Instance().info, "seed {}", seed);
    bool failed = false;
    try {
        Utils::Random random(seed);
        StlPacketSerializer reader;
        for (int i = 0; i < 100; ++i) {
            const std::uint32_t length = random.Next(4096);
            Utils::ByteArray chunk(length + 1);
            AppendRandom(random, chunk, length + 1);
            const auto result = reader.ProcessData(chunk);
            const auto& p = result.m_packet;
            TUT_ASSERT(!p);
        }
    } catch (...) {
        failed = true;
    }
    if (failed) ESS::Throw<ESS::TutException>(ESS_LOCATION, fmt::format("0 && \"failed rnd test\" (seed {})", seed));
}

}  // namespace SessTranspLayerTests
