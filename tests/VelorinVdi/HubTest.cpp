#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "HubFixture.h"
#include "MbProtocol/MbProto.h"
#include "MbProtocol/MbStream.h"
#include "ObLogV2/FailureRunLines.h"
#include "Support/ProcessPerTest.h"
#include "Support/ThrownText.h"
#include "Utils/BadLexicalCast.h"
#include "VelorinVdi/Common/MessageDataCheck.h"
#include "VelorinVdi/VirtChTunnel/TunnelRecords.h"

namespace {

// Each test in a process of its own also when the program runs whole: the application
// set-up and its configuration are made once per process.
const bool g_processPerTest = Testing::RunEachTestInAProcessOfItsOwn();

using namespace std::chrono_literals;
using namespace HubTesting;
using Texts = std::vector<std::string>;

VelorinVdi::VirtChTunnel::RemoteSideStatus Status(bool connected) {
    VelorinVdi::VirtChTunnel::RemoteSideStatus status;
    status.m_connected = connected;
    return status;
}

VelorinVdi::VirtChTunnel::Data Data(std::int64_t id, const std::string& text) {
    VelorinVdi::VirtChTunnel::Data data;
    data.m_id = id;
    data.m_strData = text;
    return data;
}

TEST_F(HubOnThread, ServerSideGreetsThePeerWithStatusAndTheChannelState) {
    Configure("");
    VdiCommon::VdiInfo info{VdiCommon::VMware, L"8", L"desk 1", false};
    Start(true, true, TranspState::Connected, info);
    const Texts got = PeerGot();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front(), "status true 'desk 1'");
    EXPECT_EQ(got.at(1), "transport_state true false false");
    // The peer's connection is told to the far side, the first time with the magic.
    const auto far = FarGot();
    ASSERT_FALSE(far.empty());
    EXPECT_EQ(far.front().type, "RemoteSideStatus");
    EXPECT_EQ(far.front().text, "true");
}

TEST_F(HubOnThread, EndpointSideSendsNoStatus) {
    Configure("");
    Start(false, true, TranspState::Connected);
    PeerState(false);
    PeerState(true);
    Peer(L"{\"ver\": \"1.1\", \"type\": \"request_info\", \"id\": 3}");
    for (const std::string& text : PeerGot()) EXPECT_EQ(text.rfind("status", 0), std::string::npos) << text;
}

TEST_F(HubOnThread, RequestInfoWithoutVdiInfoHasAnEmptyVdiInfo) {
    Configure("");
    Start(true, true, TranspState::Connected);
    PeerGot();
    Peer(L"{\"ver\": \"1.1\", \"type\": \"request_info\", \"id\": 3}");
    EXPECT_EQ(PeerGot(), Texts{"response_info ''"});
}

// Lost at 0, back at 500: the peer sees "resuming" and then the restored state; lost at
// 1000: a new period, which the first period's delay (due at 1200) leaves alone; it ends
// when its own delay runs out, at 2200, with the channel down.
TEST_F(HubOnThread, ResumingHidesShortLossesAndEachPeriodEndsByItsOwnDelay) {
    Configure("VelVdiDiscDelayMs = 1200\n");
    Start(true, true, TranspState::Connected);
    FromFar(Status(true));
    PeerGot();
    Vch(TranspState::Disconnected);
    EXPECT_EQ(PeerGot(), Texts{"transport_state true true true"});
    Advance(500);
    Vch(TranspState::Connected);
    EXPECT_EQ(PeerGot(), Texts{"transport_state true true false"});
    Advance(500);
    Vch(TranspState::Disconnected);
    EXPECT_EQ(PeerGot(), Texts{"transport_state true true true"});
    Advance(200);
    EXPECT_EQ(PeerGot(), Texts{});
    Advance(999);
    EXPECT_EQ(PeerGot(), Texts{});
    Advance(1);
    EXPECT_EQ(PeerGot(), Texts{"transport_state false false false"});
}

TEST_F(HubOnThread, ResumingEndsWithTheChannelDownWhenItDoesNotComeBack) {
    Configure("VelVdiDiscDelayMs = 300\n");
    Start(true, true, TranspState::Connected);
    FromFar(Status(true));
    PeerGot();
    Vch(TranspState::Disconnected);
    EXPECT_EQ(PeerGot(), Texts{"transport_state true true true"});
    Advance(299);
    EXPECT_EQ(PeerGot(), Texts{});
    Advance(1);
    EXPECT_EQ(PeerGot(), Texts{"transport_state false false false"});
}

TEST_F(HubOnThread, WithoutDelayEveryChannelChangeIsToldAtOnce) {
    Configure("VelVdiDiscDelayMs = 0\n");
    Start(true, true, TranspState::Connected);
    FromFar(Status(true));
    PeerGot();
    Vch(TranspState::Disconnected);
    EXPECT_EQ(PeerGot(), Texts{"transport_state false false false"});
    Vch(TranspState::Connected);
    EXPECT_EQ(PeerGot(), Texts{"transport_state true false false"});
    Vch(TranspState::FatalError);
    EXPECT_EQ(PeerGot(), Texts{"transport_state false false false"});
    const Texts sinks = Sinks();
    const Texts tail(sinks.end() - 5, sinks.end());
    EXPECT_EQ(tail, (Texts{"end: VdiDisc", "status: VDI connected: false", "status: VDI connected: true",
                           "end: VdiFatalErr", "status: VDI connected: false"}));
}

TEST_F(HubOnThread, FarSideStatusIsAlwaysTold) {
    Configure("");
    Start(false, true, TranspState::Connected);
    PeerGot();
    FromFar(Status(true));
    FromFar(Status(true));
    FromFar(Status(false));
    EXPECT_EQ(PeerGot(), (Texts{"transport_state true true false", "transport_state true true false",
                                "transport_state true false false"}));
}

TEST_F(HubOnThread, ASendTheChannelCannotTakeIsAnsweredWithOneError) {
    Configure("");
    Start(true, true, TranspState::Disconnected);
    PeerGot();
    Peer(SendJson(7, L"x"));
    EXPECT_EQ(PeerGot(), Texts{"error bad_state_for_send 7"});
    EXPECT_EQ(Utils::WideToUtf8(Utils::JsonNode(m_ws->Texts().back())[L"info"].ValueToString()),
              "bad state for send: transp is not connected");
    EXPECT_TRUE(FarGot().empty());
    const Texts warnings = Lines("Warning");
    EXPECT_NE(std::find(warnings.begin(), warnings.end(),
                        "R.Hub.VdiLeg|Can't send 'VelorinVdi::VirtChTunnel::Data': transp is not connected"),
              warnings.end());
}

TEST_F(HubOnThread, ASendWithoutChannelTransportIsAnsweredWithOneError) {
    Configure("");
    Start(true, true, std::nullopt);
    PeerGot();
    Peer(SendJson(8, L"x"));
    EXPECT_EQ(PeerGot(), Texts{"error bad_state_for_send 8"});
    EXPECT_EQ(Utils::WideToUtf8(Utils::JsonNode(m_ws->Texts().back())[L"info"].ValueToString()),
              "bad state for send: no transp");
    const Texts warnings = Lines("Warning");
    EXPECT_NE(std::find(warnings.begin(), warnings.end(),
                        "R.Hub.VdiLeg|Can't send 'VelorinVdi::VirtChTunnel::Data': no transp"),
              warnings.end());
}

// A leg whose sends back up holds the other leg's receiving until they drain, so that the
// sender over there is slowed down by its own socket: the channel holds the desktop
// application's WebSocket, the WebSocket holds the channel. Neither touches its own leg.
TEST_F(HubOnThread, ABackedUpLegHoldsTheOtherLegsReceivingUntilItDrains) {
    Configure("");
    Start(true, true, TranspState::Connected);
    using Holds = std::vector<bool>;
    struct Step {
        const char* name;
        std::function<void()> report;
        Holds wsHolds;   // what the WebSocket transport was asked, from the start
        Holds vchHolds;  // what the channel's transport was asked
    };
    auto vchBacklog = [&](bool full) { return [this, full] { OnThread([&] { m_vch->Backlog(full); }); }; };
    auto wsBacklog = [&](bool full) {
        return [this, full] { OnThread([&] { m_ws->Fire(IWsTransp::EvBacklog{full}); }); };
    };
    const std::vector<Step> steps = {
        {"the channel backs up", vchBacklog(true), {true}, {}},
        {"the channel drains", vchBacklog(false), {true, false}, {}},
        // Its peer, which reads slower than the far side sends, sends no more meanwhile either.
        {"the WebSocket backs up", wsBacklog(true), {true, false, true}, {true}},
        {"the WebSocket drains", wsBacklog(false), {true, false, true, false}, {true, false}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.report();
        Holds ws;
        Holds vch;
        OnThread([&] {
            ws = m_ws->m_holds;
            vch = m_vch->m_holds;
        });
        EXPECT_EQ(ws, step.wsHolds);
        EXPECT_EQ(vch, step.vchHolds);
    }
}

// One limit for a message's data wherever it enters: the desktop application's side and the
// endpoint side's media leg alike. Data within it always fits the far side's packet bound;
// above it the "send" is answered with an error naming the limit, and the link carries on.
class BigSends : public HubOnThread, public testing::WithParamInterface<bool> {
protected:
    static constexpr std::size_t c_limit = VelorinVdi::Common::c_maxMessageDataBytes;

    struct Case {
        const char* label;
        std::wstring data;
        std::size_t refusedBytes;  // the size the error names; 0: the data arrives
    };

    // Each case's "send", then a small one that must arrive, over a connected channel.
    void Check(const std::vector<Case>& cases) {
        Start(GetParam(), true, TranspState::Connected);
        FarGot();
        PeerGot();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.label);
            Peer(SendJson(7, c.data));
            Peer(SendJson(8, L"small"));
            const auto far = FarGot();
            ASSERT_EQ(far.size(), c.refusedBytes == 0 ? 2u : 1u);
            EXPECT_EQ(far.back().text + " " + std::to_string(far.back().id), "small 8");
            if (c.refusedBytes == 0) {
                EXPECT_TRUE(far.front().text == Utils::WideToUtf8(c.data));
                EXPECT_TRUE(PeerGot().empty());
                continue;
            }
            EXPECT_EQ(PeerGot(), Texts{"error bad_state_for_send 7"});
            const std::string reason = "message data of " + std::to_string(c.refusedBytes) +
                                       " bytes is above the limit " + std::to_string(c_limit);
            EXPECT_EQ(Utils::WideToUtf8(Utils::JsonNode(m_ws->Texts().back())[L"info"].ValueToString()),
                      "bad state for send: " + reason);
            const Texts warnings = Lines("Warning");
            ASSERT_FALSE(warnings.empty());
            EXPECT_EQ(warnings.back(), "R.Hub|Send 7 is refused: " + reason);
        }
    }
};

INSTANTIATE_TEST_SUITE_P(BothSides, BigSends, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Desktop" : "Endpoint"; });

// The limit is the largest text whose record, with the longest id, still fits the bound.
TEST(MessageLimit, ARecordAtTheLimitFillsThePacketBoundExactly) {
    VelorinVdi::VirtChTunnel::Data data;
    data.m_id = std::numeric_limits<std::int64_t>::min();
    data.m_strData.assign(VelorinVdi::Common::c_maxMessageDataBytes, 'x');
    MbProtocol::PackHeader header;
    header.ver = 1;
    EXPECT_EQ(MbProtocol::MakePacket(header, data).Size() - MbProtocol::HeaderSize(), MbProtocol::c_defaultMaxPayloadSize);
}

// Uncompressed, the data's UTF-8 bytes count, not its characters.
TEST_P(BigSends, UncompressedDataMayReachTheLimitButNotPassIt) {
    Configure("VelVdiVChZipSizeThreshold = -1\n");
    Check({{"at the limit", std::wstring(c_limit, L'a'), 0},
           {"one byte above", std::wstring(c_limit + 1, L'b'), c_limit + 1},
           {"two-byte characters at the limit", std::wstring(c_limit / 2, L'\x416'), 0},
           {"two-byte characters above it", std::wstring(c_limit / 2 + 1, L'\x416'), c_limit + 2}});
}

// Compressed, the data's own size still counts: a text that would pack small is refused
// above the limit all the same (the far side's peer reads it whole).
TEST_P(BigSends, CompressionDoesNotWidenTheLimit) {
    Configure("");
    Check({{"at the limit", std::wstring(c_limit, L'c'), 0},
           {"above the limit, packing small", std::wstring(c_limit + 1, L'c'), c_limit + 1}});
}

// Lone UTF-16 surrogates come in JSON escapes; the tunnel's UTF-8 cannot carry them, so the
// message is refused with the reason instead of arriving changed. A pair arrives whole.
TEST_P(BigSends, ALoneSurrogateIsRefusedAndAPairArrives) {
    Configure("");
    Start(GetParam(), true, TranspState::Connected);
    FarGot();
    PeerGot();
    const std::vector<std::pair<std::wstring, bool>> cases = {
        {L"a\\ud800b", false}, {L"a\\udc00", false}, {L"\\ud83d", false}, {L"a\\ud83d\\ude00b", true}};
    for (const auto& [data, arrives] : cases) {
        SCOPED_TRACE(Utils::WideToUtf8(data));
        Peer(SendJson(9, data));
        const auto far = FarGot();
        if (arrives) {
            ASSERT_EQ(far.size(), 1u);
            EXPECT_EQ(far[0].text, "a\xF0\x9F\x98\x80" "b");
            EXPECT_TRUE(PeerGot().empty());
            continue;
        }
        EXPECT_TRUE(far.empty());
        EXPECT_EQ(PeerGot(), Texts{"error bad_state_for_send 9"});
        EXPECT_EQ(Utils::WideToUtf8(Utils::JsonNode(m_ws->Texts().back())[L"info"].ValueToString()),
                  "bad state for send: message data holds a lone UTF-16 surrogate, which the channel's UTF-8 "
                  "cannot carry");
    }
}

// Far-side data backs the peer's transport up: the channel is held at the hand-over that
// reaches the transport's mark, not once its backlog event has come (by then the channel's
// reads under way, thousands of small messages, would have followed past the mark); the
// event changes nothing more, and its drain lets the channel go on.
TEST_F(HubOnThread, TheChannelIsHeldAtTheHandOverThatReachesThePeersMark) {
    Configure("");
    Start(false, true, TranspState::Connected);
    using Holds = std::vector<bool>;
    Holds holdsAtEach;
    OnThread([&] {
        m_ws->m_backlogMarkAt = m_ws->Texts().size() + 2;
        for (std::int64_t id = 1; id <= 3; ++id) {
            m_vch->Receive(m_far->Pack(Data(id, "data")));
            holdsAtEach.push_back(!m_vch->m_holds.empty());
        }
    });
    EXPECT_EQ(holdsAtEach, (Holds{false, true, true}));
    Texts recv;
    for (const std::string& text : PeerGot()) {
        if (text.starts_with("recv ")) recv.push_back(text);
    }
    EXPECT_EQ(recv, (Texts{"recv 1 data", "recv 2 data", "recv 3 data"}));  // nothing is dropped
    Holds holds;
    OnThread([&] {
        m_ws->Fire(IWsTransp::EvBacklog{true});
        m_ws->Fire(IWsTransp::EvBacklog{false});
        holds = m_vch->m_holds;
    });
    EXPECT_EQ(holds, (Holds{true, false}));
    auto backlogLines = [this] {
        Texts lines;
        for (const std::string& line : Lines("Info")) {
            if (line.find("backlog") != std::string::npos) lines.push_back(line);
        }
        return lines;
    };
    EXPECT_EQ(backlogLines(), (Texts{"R.Hub|WebSocket backlog at its mark: receiving from the channel held"}));
    // The hold's run ends once the channel has gone without one for a while.
    Advance(9999);
    EXPECT_EQ(backlogLines().size(), 1u);
    Advance(1);
    EXPECT_EQ(backlogLines(),
              (Texts{"R.Hub|WebSocket backlog at its mark: receiving from the channel held",
                     "R.Hub|WebSocket backlog drained: receiving from the channel resumed (no hold for 10 s)"}));
}

// A peer that reads a little slower than the far side sends takes the hold on and off many
// times a second: a run of holds is one line, then its count and its end, not a pair a flap.
TEST_F(HubOnThread, AFlappingHoldIsOneLineARunWithItsCount) {
    Configure("");
    Start(false, true, TranspState::Connected);
    constexpr int c_flaps = 1000;
    auto backlogLines = [this] {
        Texts lines;
        for (const std::string& line : Lines("Info")) {
            if (line.find("backlog") != std::string::npos) lines.push_back(line);
        }
        return lines;
    };
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        std::size_t holds = 0;
        OnThread([&] {
            for (int i = 0; i < c_flaps; ++i) {
                m_ws->Fire(IWsTransp::EvBacklog{true});
                m_ws->Fire(IWsTransp::EvBacklog{false});
            }
            holds = m_vch->m_holds.size();
        });
        EXPECT_EQ(holds, static_cast<std::size_t>(2 * c_flaps * (run + 1)));  // every flap holds and releases
        Advance(5000);  // a pause shorter than a run's end: the run goes on
    }
    EXPECT_EQ(backlogLines(), (Texts{"R.Hub|WebSocket backlog full: receiving from the channel held"}));
    Advance(5000);
    EXPECT_EQ(backlogLines(),
              (Texts{"R.Hub|WebSocket backlog full: receiving from the channel held",
                     "R.Hub|WebSocket backlog held the channel: " + std::to_string(2 * c_flaps - 1) +
                         " more since the last line, the last: WebSocket backlog full: receiving from the channel held",
                     "R.Hub|WebSocket backlog drained: receiving from the channel resumed (no hold for 10 s)"}));
}

TEST_F(HubOnThread, SendsTravelAsDataAndComeBackAsRecv) {
    Configure("VelVdiVChZipSizeThreshold = 16\n");
    Start(true, true, TranspState::Connected);
    FarGot();
    PeerGot();
    Peer(SendJson(5, L"short"));
    Peer(SendJson(6, std::wstring(40, L'z')));
    const auto far = FarGot();
    ASSERT_EQ(far.size(), 2u);
    EXPECT_EQ((std::vector{far[0].id, far[1].id}), (std::vector<std::int64_t>{5, 6}));
    EXPECT_EQ((std::vector{far[0].zipped, far[1].zipped}), (std::vector{false, true}));
    EXPECT_EQ(far[1].text, std::string(40, 'z'));
    for (const auto& packet : far) EXPECT_EQ(packet.contextToDispatch + packet.contextToReply, 0u);

    FromFar(Data(9, "hello"));
    EXPECT_EQ(PeerGot(), Texts{"recv 9 hello"});
}


TEST_F(HubOnThread, TheFilterDropsMatchingSendsSilently) {
    Configure("VelVdiTxDataFilter = heart.?beat\n");
    Start(true, true, TranspState::Connected);
    FarGot();
    PeerGot();
    const std::vector<std::pair<std::wstring, bool>> cases = {{L"heartbeat", false},   {L"my heart-beat!", false},
                                                              {L"xheartbeatx", false}, {L"heart  beat", true},
                                                              {L"Heartbeat", true},    {L"beat", true}};
    for (const auto& [data, passes] : cases) {
        SCOPED_TRACE(Utils::WideToUtf8(data));
        Peer(SendJson(1, data));
        EXPECT_EQ(FarGot().size(), passes ? 1u : 0u);
    }
    EXPECT_TRUE(PeerGot().empty());
    const Texts warnings = Lines("Warning");
    // The three drops in a row are one run: its first, then the count and the last.
    EXPECT_EQ(std::count(warnings.begin(), warnings.end(), "R.Hub|TX filer drop data, len 9"), 1);
    EXPECT_EQ(std::count(warnings.begin(), warnings.end(),
                         "R.Hub|TX filer drop data: 2 more since the last line, the last: TX filer drop data, len 11"),
              1);
    EXPECT_EQ(std::count(warnings.begin(), warnings.end(), "R.Hub|TX filter 'heart.?beat'"), 1);
}

TEST_F(HubOnThread, VchSendDataSendsTheCopiesAsked) {
    Configure("VelVdiVchSendDataMaxRepeat = 5\n");
    Start(true, true, TranspState::Connected);
    FarGot();
    const std::vector<std::pair<std::vector<std::wstring>, std::wstring>> cases = {
        {{}, L"expecting args: 'data' [repeatCount]"},
        {{L"a", L"1", L"2"}, L"expecting args: 'data' [repeatCount]"},
        {{L"abc", L"6"}, L"repeatCount 6 is above VelVdiVchSendDataMaxRepeat 5"},
        // A count that would send nothing is an error, never "OK".
        {{L"abc", L"0"}, L"repeatCount 0 is below 1"},
        {{L"x", L"-3"}, L"repeatCount -3 is below 1"},
        {{L"x", L"-2147483648"}, L"repeatCount -2147483648 is below 1"},
    };
    for (const auto& [args, error] : cases) {
        OnThread([&] { EXPECT_EQ(Testing::ThrownText([&] { m_hub->ExtCmdVchSendData(args); }), error); });
    }
    OnThread([&] { EXPECT_THROW(m_hub->ExtCmdVchSendData({L"abc", L"x"}), BadLexicalCast); });
    EXPECT_TRUE(FarGot().empty());

    std::wstring reply = L"?";
    OnThread([&] { reply = m_hub->ExtCmdVchSendData({L"abc", L"3"}); });
    EXPECT_EQ(reply, L"");
    const auto far = FarGot();
    ASSERT_EQ(far.size(), 3u);
    for (const auto& packet : far) EXPECT_EQ(packet.text + " " + std::to_string(packet.id), "abc -1");
    OnThread([&] { m_hub->ExtCmdVchSendData({L"one"}); });
    EXPECT_EQ(FarGot().size(), 1u);
}

// A packet that cannot be parsed costs only itself: the packets behind it in the same
// chunk arrive at once.
TEST_F(HubOnThread, PacketsBehindABadOneInTheSameChunkArrive) {
    Configure("");
    Start(true, true, TranspState::Connected);
    PeerGot();
    OnThread([&] {
        Utils::ByteArray bad = m_far->Pack(Data(2, "bad"));
        // A version this side does not speak, under a correct check sum: the whole packet
        // is read and refused.
        MbProtocol::StreamPackHeader header = MbProtocol::ReadStreamHeader(bad.Data(), bad.Size());
        header.ver = 2;
        header.crc = MbProtocol::HeaderCrc(header);
        const Utils::ByteArray headerBytes = MbProtocol::SerializeStreamHeader(header);
        std::memcpy(bad.Data(), headerBytes.Data(), headerBytes.Size());
        Utils::ByteArray chunk = m_far->Pack(Data(1, "first"));
        chunk.Append(bad, true);
        chunk.Append(m_far->Pack(Data(3, "third")), true);
        m_vch->Receive(chunk);
    });
    EXPECT_EQ(PeerGot(), (Texts{"recv 1 first", "recv 3 third"}));
    const Texts warnings = Lines("Warning");
    ASSERT_FALSE(warnings.empty());
    EXPECT_EQ(warnings.back().rfind("R.Hub.VdiLeg|Can't parse MB proto packet, exception: ", 0), 0u) << warnings.back();
}

// The contexts of the statuses the far side got, in order.
std::vector<std::uint32_t> StatusContexts(const std::vector<FarSide::Received>& got) {
    std::vector<std::uint32_t> contexts;
    for (const auto& packet : got) {
        if (packet.type == "RemoteSideStatus") contexts.push_back(packet.contextToDispatch);
    }
    return contexts;
}

TEST_F(HubOnThread, TheFirstStatusOfEachConnectionCarriesTheMagic) {
    Configure("VelVdiDiscDelayMs = 0\n");
    Start(true, true, TranspState::Connected);
    EXPECT_EQ(StatusContexts(FarGot()), std::vector<std::uint32_t>{0xA2000004});
    PeerState(true);
    Peer(SendJson(1, L"d"));
    const auto got = FarGot();
    EXPECT_EQ(StatusContexts(got), std::vector<std::uint32_t>{0});
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].contextToDispatch + got[1].contextToReply, 0u);
    Vch(TranspState::Disconnected);
    Vch(TranspState::Connected);
    PeerState(true);
    EXPECT_EQ(StatusContexts(FarGot()), (std::vector<std::uint32_t>{0xA2000004, 0}));
}

TEST_F(HubOnThread, TheEndpointSideActsOnEachMagicOnce) {
    Configure("");
    Start(false, true, TranspState::Connected);
    m_log.SetLevel(ObLogV2::LevelToMask(8), true);  // the packets' lines are traces
    PeerGot();
    const std::vector<std::uint32_t> contexts = {0xA3000001, 0x00000001, 0xA2000002, 0xA2000001, 0xA2000003};
    for (const std::uint32_t context : contexts) FromFar(Status(true), context);
    // Every status reaches the hub.
    EXPECT_EQ(PeerGot().size(), contexts.size());
    const Texts info = Lines("Info");
    EXPECT_EQ(std::count(info.begin(), info.end(), "R.Hub.VdiLeg|EnableLogDebugMode"), 1);
    EXPECT_EQ(
        std::count(info.begin(), info.end(), "R.Hub.VdiLeg|extended version is enabled: client recv context magic"), 1);
    // The first magic with bit 0 is the fourth status: it is acted on before the hub gets it.
    Texts all;
    OnThread([&] { all = m_captured.All(); });
    const auto debugAt = std::find(all.begin(), all.end(), "R.Hub.VdiLeg|Info|EnableLogDebugMode");
    EXPECT_EQ(std::count_if(all.begin(), debugAt,
                            [](const std::string& line) { return line.rfind("R.Hub|LogTrace|VchPack: ", 0) == 0; }),
              3);
}

TEST_F(HubOnThread, TheServerSideIgnoresAReceivedMagic) {
    Configure("");
    Start(true, true, TranspState::Connected);
    PeerGot();
    FromFar(Status(true), 0xA2000003);
    EXPECT_EQ(PeerGot(), Texts{"transport_state true true false"});
    const Texts info = Lines("Info");
    EXPECT_EQ(std::count(info.begin(), info.end(), "R.Hub.VdiLeg|EnableLogDebugMode"), 0);
}

// The far side's records of one kind, as "<id> <text>".
Texts FarRecords(const std::vector<FarSide::Received>& got, const std::string& type) {
    Texts out;
    for (const auto& packet : got) {
        if (packet.type == type) out.push_back(std::to_string(packet.id) + " " + packet.text);
    }
    return out;
}

// The endpoint side holds data while its media process is not connected, and hands it on
// first, in order, when it connects; later data follows behind it.
TEST_F(HubOnThread, EndpointDataWaitsForTheMediaProcessInOrder) {
    Configure("VelVdiDiscDelayMs = 0\n");
    Start(false, false, TranspState::Connected);
    FarGot();
    FromFar(Data(1, "one"));
    FromFar(Data(2, "two"));
    EXPECT_TRUE(PeerGot().empty());
    PeerState(true);
    FromFar(Data(3, "three"));
    EXPECT_EQ(PeerGot(), (Texts{"transport_state true false false", "recv 1 one", "recv 2 two", "recv 3 three"}));
    EXPECT_TRUE(FarRecords(FarGot(), "DataRefused").empty());
    // A lost media process: data waits again for the next one.
    PeerState(false);
    FromFar(Data(4, "four"));
    PeerState(true);
    EXPECT_EQ(PeerGot(), (Texts{"transport_state true false false", "recv 4 four"}));
}

// A desktop application may send a burst from its first moment, before the media process
// has connected: with the shipped bounds a thousand ordinary messages all wait, and go to it
// first, in order, when it connects.
TEST_F(HubOnThread, EndpointKeepsABurstOfAThousandForTheMediaProcess) {
    Configure("");
    Start(false, false, TranspState::Connected);
    FarGot();
    constexpr int c_burst = 1000;
    Texts expected{"transport_state true false false"};
    for (int id = 0; id < c_burst; ++id) {
        std::string text = std::to_string(id) + " ";
        text.resize(1000, 'x');
        FromFar(Data(id, text));
        expected.push_back("recv " + std::to_string(id) + " " + text);
    }
    EXPECT_TRUE(PeerGot().empty());
    PeerState(true);
    const Texts got = PeerGot();
    EXPECT_EQ(got.size(), expected.size());
    const auto [gotAt, expectedAt] = std::mismatch(got.begin(), got.end(), expected.begin(), expected.end());
    if (gotAt != got.end()) ADD_FAILURE() << "text " << gotAt - got.begin() << " differs: " << gotAt->substr(0, 40);
    EXPECT_EQ(FarRecords(FarGot(), "DataRefused").size(), 0u);
}

// What does not fit the wait is refused back, the rest still arrives in order.
TEST_F(HubOnThread, EndpointRefusesWhatDoesNotFitTheWait) {
    Configure("VelVdiMediaWaitMaxCount = 3\nVelVdiMediaWaitMaxBytes = 10\nVelVdiVChZipSizeThreshold = -1\n");
    Start(false, false, TranspState::Connected);
    FarCounts();
    FarGot();
    struct Case {
        std::int64_t id;
        std::string text;
        bool waits;
    };
    const Case cases[] = {{1, "aaaa", true}, {2, "bbbb", true}, {3, "ccc", false},  // 11 bytes
                          {4, "dd", true},   {5, "e", false}};                      // a fourth message
    for (const Case& c : cases) FromFar(Data(c.id, c.text));
    const std::string full = "the media process is not connected and no more data may wait for it (3 messages, "
                             "10 bytes wait; at most 3 and 10)";
    EXPECT_EQ(FarRecords(FarGot(), "DataRefused"),
              (Texts{"3 the media process is not connected and no more data may wait for it (2 messages, 8 bytes "
                     "wait; at most 3 and 10)",
                     "5 " + full}));
    PeerState(true);
    EXPECT_EQ(PeerGot(), (Texts{"transport_state true false false", "recv 1 aaaa", "recv 2 bbbb", "recv 4 dd"}));
}

// A media process that is not coming back: what waits is refused with the reason, and so is
// what comes later, until a media process connects again.
TEST_F(HubOnThread, EndpointRefusesEverythingOnceTheMediaProcessIsLost) {
    Configure("");
    Start(false, false, TranspState::Connected);
    FarCounts();
    FarGot();
    FromFar(Data(1, "one"));
    FromFar(Data(2, "two"));
    OnThread([&] { m_hub->LocalPeerLost(L"gone for good"); });
    FromFar(Data(3, "three"));
    EXPECT_EQ(FarRecords(FarGot(), "DataRefused"), (Texts{"1 gone for good", "2 gone for good", "3 gone for good"}));
    EXPECT_TRUE(PeerGot().empty());
    PeerState(true);
    FromFar(Data(4, "four"));
    EXPECT_EQ(PeerGot(), (Texts{"transport_state true false false", "recv 4 four"}));
    EXPECT_TRUE(FarRecords(FarGot(), "DataRefused").empty());
}

// The desktop application's side keeps nothing for a later connection: data without it is
// refused back at once.
TEST_F(HubOnThread, DesktopSideRefusesDataWithoutItsApplication) {
    Configure("");
    Start(true, false, TranspState::Connected);
    FarCounts();
    FarGot();
    FromFar(Data(10, "nobody"));
    EXPECT_EQ(FarRecords(FarGot(), "DataRefused"), Texts{"10 the desktop application is not connected"});
    PeerState(true);
    PeerGot();
    const std::vector<std::wstring> texts = m_ws->Texts();
    EXPECT_TRUE(std::none_of(texts.begin(), texts.end(),
                             [](const std::wstring& t) { return t.find(L"nobody") != std::wstring::npos; }));
}

// What the peer or the far side sends decides how often these happen: a burst costs the log
// one line and the run's count, not a line a message.
TEST_F(HubOnThread, ABurstOfFailuresIsOneRunInTheLog) {
    Configure("VelVdiTxDataFilter = heart.?beat\n");
    Start(true, true, TranspState::Connected);
    constexpr int c_burst = 1000;
    struct Case {
        const char* m_name;
        std::function<void(int)> m_fail;
        std::function<void()> m_end;  // a success that ends the run
        std::string m_kind;
        std::string m_first;
        std::string m_prefix;  // of the run's lines
    };
    auto refused = [](int id) {
        VelorinVdi::VirtChTunnel::DataRefused r;
        r.m_id = id;
        r.m_reason = "no room";
        return r;
    };
    const std::vector<Case> cases = {
        {"refusals from the far side", [&](int i) { FromFar(refused(i)); },
         [&] {
             Vch(TranspState::Disconnected);
             Vch(TranspState::Connected);
         },
         "Send is refused", "R.Hub|Send 0 is refused: no room", "R.Hub|Send "},
        {"filtered sends", [&](int i) { Peer(SendJson(i, L"heartbeat")); }, [&] { Peer(SendJson(5001, L"ok")); },
         "TX filer drop data", "R.Hub|TX filer drop data, len 9", "R.Hub|TX filer"},
        {"texts that are no message", [&](int) { Peer(L"bad"); }, [&] { Peer(SendJson(5002, L"ok")); },
         "WS protocol error", "R.Hub|WS protocol error: Failed to parse msg of 3 chars", "R.Hub|WS protocol"},
        {"data without the application",
         [&](int i) {
             if (i == 0) PeerState(false);
             FromFar(Data(i, "x"));
         },
         [&] {
             PeerState(true);
             FromFar(Data(5003, "y"));
         },
         "Data is refused", "R.Hub|Data 0 is refused: the desktop application is not connected", "R.Hub|Data "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_name);
        for (int i = 0; i < c_burst; ++i) c.m_fail(i);
        c.m_end();
        Texts lines;
        for (const std::string& line : Lines("Warning")) {
            if (line.starts_with(c.m_prefix)) lines.push_back(line);
        }
        ASSERT_GE(lines.size(), 2u);
        // One more a second at most while the run goes on: a slow build takes a few.
        EXPECT_LE(lines.size(), 10u);
        EXPECT_TRUE(lines.front().starts_with(c.m_first)) << lines.front();
        EXPECT_NE(lines.back().find("more since the last line"), std::string::npos) << lines.back();
        EXPECT_EQ(LogTesting::FailuresIn(lines, c.m_kind), static_cast<std::uint64_t>(c_burst));
    }
}

// A far side whose application has stopped refuses every send it is forwarded: the sends
// that pass between the refusals do not end their run, so the run is one line, its count
// once a minute, and the rest of it once the refusals have stopped for 10 s.
TEST_F(HubOnThread, RefusalsBetweenForwardedSendsAreOneRunCountedOnceAMinute) {
    Configure("");
    Start(true, true, TranspState::Connected);
    FarCounts();
    FarGot();
    PeerGot();
    auto refused = [](int id, const char* reason) {
        VelorinVdi::VirtChTunnel::DataRefused r;
        r.m_id = id;
        r.m_reason = reason;
        return r;
    };
    constexpr int c_sends = 1000;
    for (int i = 0; i < c_sends; ++i) {
        Peer(SendJson(i, L"x"));
        FromFar(refused(i, "the peer does not read"));
        Advance(100);  // 100 s in all
    }
    EXPECT_EQ(FarRecords(FarGot(), "Data").size(), static_cast<std::size_t>(c_sends));  // each was forwarded
    EXPECT_EQ(PeerGot().size(), static_cast<std::size_t>(c_sends));                     // and answered
    auto sendLines = [this] {
        Texts lines;
        for (const std::string& line : Lines("Warning")) {
            if (line.starts_with("R.Hub|Send ")) lines.push_back(line);
        }
        return lines;
    };
    const Texts running = {"R.Hub|Send 0 is refused: the peer does not read",
                           "R.Hub|Send is refused: 600 more since the last line, the last: Send 600 is refused: "
                           "the peer does not read"};
    EXPECT_EQ(sendLines(), running);
    Advance(9000);  // 9.1 s without a refusal: the run goes on
    EXPECT_EQ(sendLines(), running);
    Advance(1000);
    Texts ended = running;
    ended.push_back("R.Hub|Send is refused: 399 more since the last line, the last: Send 999 is refused: "
                    "the peer does not read");
    EXPECT_EQ(sendLines(), ended);
    FromFar(refused(c_sends, "another reason"));
    ended.push_back("R.Hub|Send 1000 is refused: another reason");
    EXPECT_EQ(sendLines(), ended);
    EXPECT_EQ(LogTesting::FailuresIn(ended, "Send is refused"), static_cast<std::uint64_t>(c_sends + 1));
}

// Data the peer's transport takes and then refuses (its reconnect buffer full, while the
// application is away): the refusals come behind the hand-overs, and each new record handed
// over must not end their run, or the log alternates a line and a count for every record.
TEST_F(HubOnThread, DataTheTransportRefusesAfterTakingItIsOneRun) {
    Configure("");
    Start(false, true, TranspState::Connected);
    PeerGot();
    constexpr int c_burst = 1000;
    for (int i = 0; i < c_burst; ++i) {
        FromFar(Data(i, "x"));
        OnThread([&] {
            m_ws->Fire(IWsTransp::EvRefused{{ObWebSock::WsData(m_ws->Texts().back())}, L"the buffer is full"});
        });
    }
    EXPECT_EQ(PeerGot().size(), static_cast<std::size_t>(c_burst));  // each was handed over
    // Data handed over between the refusals leaves their run alone; the next application ends it.
    PeerState(false);
    PeerState(true);
    Texts lines;
    for (const std::string& line : Lines("Warning")) {
        if (line.starts_with("R.Hub|Data ")) lines.push_back(line);
    }
    ASSERT_GE(lines.size(), 2u);
    EXPECT_LE(lines.size(), 10u);  // one more a second at most while the run goes on
    EXPECT_EQ(lines.front(), "R.Hub|Data 0 is refused: the buffer is full");
    EXPECT_EQ(LogTesting::FailuresIn(lines, "Data is refused"), static_cast<std::uint64_t>(c_burst));
}

// A peer cut off by an error (one that stopped reading, say): the data refused for want of a
// peer names that error, on both sides, until a peer connects again.
class PeerCut : public HubOnThread, public testing::WithParamInterface<bool> {};

TEST_P(PeerCut, RefusalsNameTheErrorThatEndedThePeer) {
    const bool isServer = GetParam();
    Configure("VelVdiMediaWaitMaxCount = 1\nVelVdiMediaWaitMaxBytes = 100\n");
    const std::string cut = "Client error: PeerNotReadingError 'The peer has read nothing for 500 ms'";
    Start(isServer, true, TranspState::Connected);
    FarCounts();
    FarGot();
    OnThread([&] {
        m_ws->Fire(IWsTransp::EvError{Utils::Utf8ToWide(cut)});
        m_ws->Fire(IWsTransp::EvState{false});
    });
    FromFar(Data(1, "a"));  // the endpoint side keeps one for its media process
    FromFar(Data(2, "b"));
    const std::string because = " (WebSocket error: " + cut + ")";
    const Texts expected =
        isServer ? Texts{"1 the desktop application is not connected" + because,
                         "2 the desktop application is not connected" + because}
                 : Texts{"2 the media process is not connected" + because +
                         " and no more data may wait for it (1 messages, 1 bytes wait; at most 1 and 100)"};
    EXPECT_EQ(FarRecords(FarGot(), "DataRefused"), expected);
    // A new peer, gone without an error: the plain reason again.
    PeerState(true);
    PeerState(false);
    FromFar(Data(3, "c"));
    FromFar(Data(4, "d"));
    const Texts refused = FarRecords(FarGot(), "DataRefused");
    ASSERT_FALSE(refused.empty());
    EXPECT_EQ(refused.back().find("WebSocket error"), std::string::npos) << refused.back();
}

INSTANTIATE_TEST_SUITE_P(BothSides, PeerCut, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Desktop" : "Endpoint"; });

// A refusal from the far side answers the "send" it came from, on either side.
TEST_F(HubOnThread, ARefusalFromTheFarSideAnswersTheSend) {
    Configure("");
    Start(true, true, TranspState::Connected);
    PeerGot();
    VelorinVdi::VirtChTunnel::DataRefused refused;
    refused.m_id = 7;
    refused.m_reason = "the media process is not connected \xD0\x96";
    FromFar(refused);
    EXPECT_EQ(PeerGot(), Texts{"error bad_state_for_send 7"});
    EXPECT_EQ(Utils::WideToUtf8(Utils::JsonNode(m_ws->Texts().back())[L"info"].ValueToString()),
              "bad state for send: the media process is not connected \xD0\x96");
}

// A side counts back the Data records it has taken, once per received chunk; each
// connection counts from its start.
TEST_F(HubOnThread, ReceivedDataIsCountedBackOncePerChunk) {
    Configure("");
    Start(true, true, TranspState::Connected);
    FarGot();
    FarCounts();
    FromFar(Data(9, "a"));
    EXPECT_EQ(FarRecords(FarGot(), "DataTaken"), Texts{"1 "});
    OnThread([&] {
        Utils::ByteArray chunk = m_far->Pack(Data(10, "b"));
        chunk.Append(m_far->Pack(Status(true)), true);
        chunk.Append(m_far->Pack(Data(11, "c")), true);
        m_vch->Receive(chunk);
    });
    EXPECT_EQ(FarRecords(FarGot(), "DataTaken"), Texts{"3 "});
    FromFar(Status(false));  // no Data: nothing to count
    EXPECT_TRUE(FarRecords(FarGot(), "DataTaken").empty());
    Vch(TranspState::Disconnected);
    Vch(TranspState::Connected);
    FarCounts();
    FromFar(Data(12, "d"));
    EXPECT_EQ(FarRecords(FarGot(), "DataTaken"), Texts{"1 "});
}

// When the link ends, the sends written to it that the far side had not counted as taken
// are answered with an error naming each, once; those it counted are not. A new connection
// counts anew.
TEST_F(HubOnThread, SendsTheFarSideHadNotTakenAreAnsweredWhenTheLinkEnds) {
    struct Case {
        const char* name;
        std::vector<std::uint64_t> counts;  // the far side's DataTaken records, in order
        Texts errors;                       // for sends 1..4
    };
    const Case cases[] = {
        {"none counted", {}, {"error bad_state_for_send 1", "error bad_state_for_send 2", "error bad_state_for_send 3",
                              "error bad_state_for_send 4"}},
        {"two counted", {2}, {"error bad_state_for_send 3", "error bad_state_for_send 4"}},
        {"counted in steps", {1, 3}, {"error bad_state_for_send 4"}},
        {"all counted", {4}, {}},
        {"a count beyond what was written", {9}, {}},
    };
    Configure("VelVdiDiscDelayMs = 0\n");
    Start(true, true, TranspState::Connected);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FarCounts();
        PeerGot();
        for (int id = 1; id <= 4; ++id) Peer(SendJson(id, L"x"));
        ASSERT_EQ(FarRecords(FarGot(), "Data").size(), 4u);
        for (const std::uint64_t count : c.counts) {
            VelorinVdi::VirtChTunnel::DataTaken taken;
            taken.m_count = count;
            FromFar(taken);
        }
        EXPECT_TRUE(PeerGot().empty());
        OnThread([&] { m_vch->SetState(TranspState::FatalError, L"sock error: Connection reset by peer"); });
        Texts got = PeerGot();
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.back(), "transport_state false false false");
        got.pop_back();
        EXPECT_EQ(got, c.errors);
        if (!c.errors.empty()) {
            const auto texts = m_ws->Texts();
            const std::wstring& first = texts.at(texts.size() - 1 - c.errors.size());
            EXPECT_EQ(Utils::WideToUtf8(Utils::JsonNode(first)[L"info"].ValueToString()),
                      "bad state for send: the connection to the peer failed after they were written, and the peer "
                      "may not have handled them: sock error: Connection reset by peer");
        }
        Vch(TranspState::Connected);
    }
    // Nothing is kept across connections: a loss without sends refuses nothing.
    PeerGot();
    Vch(TranspState::Disconnected);
    EXPECT_EQ(PeerGot(), Texts{"transport_state false false false"});
}

// The hub's answers to its peer go no faster than the peer's queue takes them: past its mark
// they wait in the hub, and each drain lets as many more go as the queue has room for, the
// hub's other messages behind them in the order made. Meanwhile the peer's reading is held
// (its sends wait in its socket) and so is the channel's; both go on once nothing waits.
class PacedAnswers : public HubOnThread {
protected:
    static constexpr std::size_t c_room = 2;  // texts the peer's queue takes before its mark

    void MarkAfter(std::size_t room) {
        OnThread([&] { m_ws->m_backlogMarkAt = m_ws->Texts().size() + room; });
    }
    // What the peer got at each turn: the one that brought the answers, then one per drain,
    // until a turn leaves room unused.
    std::vector<Texts> Turns() {
        std::vector<Texts> turns{PeerGot()};
        for (int i = 0; i < 100 && turns.back().size() >= c_room; ++i) {
            OnThread([&] {
                m_ws->m_backlogMarkAt = m_ws->Texts().size() + c_room;
                m_ws->Fire(IWsTransp::EvBacklog{false});
            });
            turns.push_back(PeerGot());
        }
        return turns;
    }
    // The holds asked of the peer's transport (ws) or the channel's since the last call.
    std::vector<bool> Holds(bool ws) {
        std::vector<bool> holds;
        OnThread([&] {
            std::vector<bool>& all = ws ? m_ws->m_holds : m_vch->m_holds;
            holds = std::exchange(all, {});
        });
        return holds;
    }
};

TEST_F(PacedAnswers, BulkAnswersGoAsThePeerTakesThem) {
    using VelorinVdi::VirtChTunnel::DataRefused;
    const Texts errors = {"error bad_state_for_send 1", "error bad_state_for_send 2", "error bad_state_for_send 3",
                          "error bad_state_for_send 4", "error bad_state_for_send 5"};
    struct Case {
        const char* name;
        std::function<void()> answers;  // makes the hub answer sends 1..5 (the link is up, the far side counts)
        Texts got;                      // all the peer gets, in order
        std::vector<bool> channelHolds;
    };
    const std::vector<Case> cases = {
        {"the link ends before the far side counted them",
         [&] { OnThread([&] { m_vch->SetState(TranspState::FatalError, L"sock error: Connection reset by peer"); }); },
         [&] {
             Texts t = errors;
             t.push_back("transport_state false false false");  // behind the answers, as it happened
             return t;
         }(),
         {true, false}},
        {"the far side refuses them in one chunk",
         [&] {
             OnThread([&] {
                 Utils::ByteArray chunk;
                 for (std::int64_t id = 1; id <= 5; ++id) {
                     DataRefused refused;
                     refused.m_id = id;
                     refused.m_reason = "no room";
                     chunk.Append(m_far->Pack(refused), true);
                 }
                 m_vch->Receive(chunk);
             });
         },
         errors,
         {true, false}},
    };
    Configure("VelVdiDiscDelayMs = 0\n");
    Start(true, true, TranspState::Connected);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Vch(TranspState::Connected);
        FarCounts();
        for (int id = 1; id <= 5; ++id) Peer(SendJson(id, L"x"));
        ASSERT_EQ(FarRecords(FarGot(), "Data").size(), 5u);
        PeerGot();
        Holds(true);
        Holds(false);
        MarkAfter(c_room);
        c.answers();
        const std::vector<Texts> turns = Turns();
        Texts all;
        for (const Texts& turn : turns) {
            EXPECT_LE(turn.size(), c_room);
            all.insert(all.end(), turn.begin(), turn.end());
        }
        EXPECT_EQ(all, c.got);
        EXPECT_EQ(Holds(true), (std::vector<bool>{true, false}));  // the peer's sends wait meanwhile
        EXPECT_EQ(Holds(false), c.channelHolds);
    }
}

// The external command's copies, refused while the link is down, are answered the same way.
TEST_F(PacedAnswers, RefusedCopiesOfTheCommandGoAsThePeerTakesThem) {
    Configure("VelVdiDiscDelayMs = 0\n");
    Start(true, true, TranspState::Disconnected);
    PeerGot();
    MarkAfter(c_room);
    OnThread([&] { m_hub->ExtCmdVchSendData({L"x", L"5"}); });
    const std::vector<Texts> turns = Turns();
    std::size_t answers = 0;
    for (const Texts& turn : turns) {
        EXPECT_LE(turn.size(), c_room);
        answers += turn.size();
    }
    EXPECT_EQ(answers, 5u);
    EXPECT_EQ(Holds(true), (std::vector<bool>{true, false}));
}

// Answers for a peer whose connection has ended have nobody to read them: they are dropped,
// named in a Warning, and the next peer's reading is not held for them.
TEST_F(PacedAnswers, AnswersForAPeerThatLeftAreDropped) {
    Configure("VelVdiDiscDelayMs = 0\n");
    Start(true, true, TranspState::Connected);
    FarCounts();
    for (int id = 1; id <= 5; ++id) Peer(SendJson(id, L"x"));
    PeerGot();
    MarkAfter(c_room);
    OnThread([&] { m_vch->SetState(TranspState::FatalError, L"reset"); });
    EXPECT_EQ(PeerGot().size(), c_room);
    Holds(true);
    PeerState(false);
    EXPECT_EQ(Holds(true), std::vector<bool>{false});
    const Texts warnings = Lines("Warning");
    EXPECT_NE(std::find(warnings.begin(), warnings.end(),
                        "R.Hub|4 texts waiting for the WebSocket peer dropped: its connection has ended"),
              warnings.end());
    OnThread([&] {
        m_ws->m_backlogMarkAt = 0;
        m_ws->Fire(IWsTransp::EvBacklog{false});
    });
    PeerState(true);
    for (const std::string& text : PeerGot()) EXPECT_FALSE(text.starts_with("error")) << text;
}

// Data that waits for the media process is counted taken only once it is handed to it, or
// refused: a hub that dies meanwhile must leave its senders to be answered. The count covers
// the leading records all done, so one refused behind two that wait is not counted before them.
TEST_F(HubOnThread, WaitingDataIsCountedOnlyOnceHandedOnOrRefused) {
    Configure("VelVdiMediaWaitMaxCount = 2\n");
    Start(false, false, TranspState::Connected);
    FarCounts();
    FarGot();
    FromFar(Data(1, "a"));
    FromFar(Data(2, "b"));
    EXPECT_TRUE(FarRecords(FarGot(), "DataTaken").empty());
    FromFar(Data(3, "c"));  // no room
    const auto got = FarGot();
    EXPECT_EQ(FarRecords(got, "DataRefused").size(), 1u);
    EXPECT_TRUE(FarRecords(got, "DataTaken").empty());
    PeerState(true);
    EXPECT_EQ(FarRecords(FarGot(), "DataTaken"), Texts{"3 "});
    EXPECT_EQ(PeerGot(), (Texts{"transport_state true false false", "recv 1 a", "recv 2 b"}));
}

// A counting far side answers the sends of what it wrote and did not hear counted when the
// link ends: what of it waits here is dropped, never delivered after that answer. From a far
// side that does not count nobody hears anything, so what waits stays, as it always did.
class WaitAcrossLinks : public HubOnThread, public testing::WithParamInterface<bool> {};

TEST_P(WaitAcrossLinks, WaitingDataOfAnEndedLinkIsDeliveredOnlyWhenNobodyAnsweredIt) {
    const bool counts = GetParam();
    Configure("VelVdiDiscDelayMs = 0\n");
    Start(false, false, TranspState::Connected);
    if (counts) FarCounts();
    FromFar(Data(1, "a"));
    Vch(TranspState::Disconnected);
    Vch(TranspState::Connected);
    FromFar(Data(2, "b"));
    PeerState(true);
    const Texts got = PeerGot();
    EXPECT_EQ(std::count(got.begin(), got.end(), "recv 1 a"), counts ? 0 : 1);
    EXPECT_EQ(std::count(got.begin(), got.end(), "recv 2 b"), 1);
}

INSTANTIATE_TEST_SUITE_P(FarSides, WaitAcrossLinks, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Counting" : "NotCounting"; });

// Towards a far side that never said it counts (one built before DataTaken and DataRefused)
// the link is as it was before them: neither record is written, and the end of the link
// answers no send for want of a count.
TEST_F(HubOnThread, AFarSideThatDoesNotCountGetsNoCountsAndNoFalseAnswers) {
    Configure("VelVdiDiscDelayMs = 0\n");
    Start(true, true, TranspState::Connected);
    PeerGot();
    for (int id = 1; id <= 3; ++id) Peer(SendJson(id, L"x"));
    FromFar(Data(9, "to the application"));
    PeerState(false);
    FromFar(Data(10, "to nobody"));
    const auto far = FarGot();
    EXPECT_TRUE(FarRecords(far, "DataTaken").empty());
    EXPECT_TRUE(FarRecords(far, "DataRefused").empty());
    EXPECT_EQ(FarRecords(far, "Data").size(), 3u);
    PeerState(true);
    PeerGot();
    OnThread([&] { m_vch->SetState(TranspState::FatalError, L"sock error: Connection reset by peer"); });
    EXPECT_EQ(PeerGot(), Texts{"transport_state false false false"});
}

// The mark in the first status of a connection is the sign: counts go from then on,
// including the one for what came before it.
TEST_F(HubOnThread, TheFarSidesMarkedStatusStartsTheCounts) {
    Configure("");
    Start(true, true, TranspState::Connected);
    FarGot();
    FromFar(Data(9, "a"));
    EXPECT_TRUE(FarRecords(FarGot(), "DataTaken").empty());
    FromFar(Status(true), 0xA2000004);
    EXPECT_EQ(FarRecords(FarGot(), "DataTaken"), Texts{"1 "});
}

// A far side whose first status is unmarked and that says later that it counts (a marked
// status, a count or a refusal) counts from then on, both ways: the sends written from then
// on are answered at the link's end unless it counted them, and it hears counts of what it
// sent; those written before stay as towards a far side that does not count. One that does
// not change its word is answered nothing at the end.
TEST_F(HubOnThread, AFarSideThatSaysItCountsAfterAnUnmarkedStatusCountsFromThen) {
    struct Case {
        const char* name;
        std::function<void()> word;  // after sends 1 and 2
        Texts atTheWord;             // what the peer hears of it
        bool counts;                 // sends 3 to 5 are answered at the end, and the far side hears counts
    };
    const std::vector<Case> cases = {
        {"a marked status", [&] { FromFar(Status(true), 0xA2000004); }, {"transport_state true true false"}, true},
        {"a count", [&] { FarCounts(); }, {}, true},
        {"a refusal of send 2",
         [&] {
             VelorinVdi::VirtChTunnel::DataRefused refused;
             refused.m_id = 2;
             refused.m_reason = "no room";
             FromFar(refused);
         },
         {"error bad_state_for_send 2"},
         true},
        {"an unmarked status again", [&] { FromFar(Status(true)); }, {"transport_state true true false"}, false},
        {"the magic without the mark", [&] { FromFar(Status(true), 0xA2000001); }, {"transport_state true true false"},
         false},
        {"nothing", [] {}, {}, false},
    };
    Configure("VelVdiDiscDelayMs = 0\n");
    Start(true, true, TranspState::Connected);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Vch(TranspState::Disconnected);
        Vch(TranspState::Connected);
        FromFar(Status(true));
        PeerGot();
        FarGot();
        for (int id = 1; id <= 2; ++id) Peer(SendJson(id, L"x"));
        c.word();
        EXPECT_EQ(PeerGot(), c.atTheWord);
        for (int id = 3; id <= 5; ++id) Peer(SendJson(id, L"x"));
        FromFar(Data(9, "to the application"));
        const auto far = FarGot();
        EXPECT_EQ(FarRecords(far, "Data").size(), 5u);
        EXPECT_EQ(FarRecords(far, "DataTaken"), c.counts ? Texts{"1 "} : Texts{});
        PeerGot();
        OnThread([&] { m_vch->SetState(TranspState::FatalError, L"sock error: Connection reset by peer"); });
        const Texts answered = c.counts ? Texts{"error bad_state_for_send 3", "error bad_state_for_send 4",
                                                "error bad_state_for_send 5", "transport_state false false false"}
                                        : Texts{"transport_state false false false"};
        EXPECT_EQ(PeerGot(), answered);
    }
}

// The sequence as a far side gave it: an unmarked first status, then a marked one, then the
// sends: every one is answered when the link ends uncounted, as from a far side marked from
// the first.
TEST_F(HubOnThread, SendsAfterAnUnmarkedThenAMarkedStatusAreAllAnswered) {
    Configure("VelVdiDiscDelayMs = 0\n");
    Start(true, true, TranspState::Connected);
    FromFar(Status(true), 0);
    FromFar(Status(true), 0xA2000004);
    PeerGot();
    for (int id = 1; id <= 5; ++id) Peer(SendJson(id, L"x"));
    OnThread([&] { m_vch->SetState(TranspState::FatalError, L"sock error: Connection reset by peer"); });
    EXPECT_EQ(PeerGot(), (Texts{"error bad_state_for_send 1", "error bad_state_for_send 2", "error bad_state_for_send 3",
                                "error bad_state_for_send 4", "error bad_state_for_send 5",
                                "transport_state false false false"}));
}

// Each connection starts with a marked status, also while no application is connected, so
// that the far side knows at once that this side counts.
TEST_F(HubOnThread, EachConnectionStartsWithAMarkedStatus) {
    Configure("VelVdiDiscDelayMs = 0\n");
    Start(false, false, TranspState::Connected);
    auto got = FarGot();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].type, "RemoteSideStatus");
    EXPECT_EQ(got[0].text, "false");
    EXPECT_EQ(got[0].contextToDispatch, 0xA2000004u);
    Vch(TranspState::Disconnected);
    Vch(TranspState::Connected);
    EXPECT_EQ(StatusContexts(FarGot()), std::vector<std::uint32_t>{0xA2000004});
}

// A send the far side refused is answered by that refusal, and not again when the link ends.
TEST_F(HubOnThread, ARefusedSendIsNotAnsweredAgainWhenTheLinkEnds) {
    Configure("VelVdiDiscDelayMs = 0\n");
    Start(true, true, TranspState::Connected);
    FarCounts();
    PeerGot();
    for (int id = 1; id <= 3; ++id) Peer(SendJson(id, L"x"));
    VelorinVdi::VirtChTunnel::DataRefused refused;
    refused.m_id = 2;
    refused.m_reason = "no room";
    FromFar(refused);
    OnThread([&] { m_vch->SetState(TranspState::FatalError, L"sock error: Connection reset by peer"); });
    EXPECT_EQ(PeerGot(), (Texts{"error bad_state_for_send 2", "error bad_state_for_send 1",
                                "error bad_state_for_send 3", "transport_state false false false"}));
}

// A record refused before the far side has said whether it counts waits for its word: done
// with unanswered, it would be covered by the count that follows, and its "send" never
// answered. A counting far side gets the refusal, then the count; one that does not count
// gets neither; a link that ends first leaves the record to the far side, which answers
// every one it did not hear counted.
TEST_F(HubOnThread, ARefusalBeforeTheFarSidesWordWaitsForIt) {
    struct Case {
        const char* name;
        std::function<void()> word;
        bool refused;  // the far side gets the refusal of record 1 and the count that covers it
    };
    const std::vector<Case> cases = {
        {"a marked status", [&] { FromFar(Status(true), 0xA2000004); }, true},
        {"a count", [&] { FarCounts(); }, true},
        {"a status without the mark", [&] { FromFar(Status(true)); }, false},
        {"the magic without the mark", [&] { FromFar(Status(true), 0xA2000000); }, false},
        {"the end of the link, then a marked status",
         [&] {
             Vch(TranspState::Disconnected);
             Vch(TranspState::Connected);
             FromFar(Status(true), 0xA2000004);
         },
         false},
    };
    Configure("VelVdiMediaWaitMaxCount = 0\nVelVdiDiscDelayMs = 0\n");
    Start(false, false, TranspState::Connected);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Vch(TranspState::Disconnected);
        Vch(TranspState::Connected);
        FarGot();
        FromFar(Data(1, "first on the connection"));
        auto got = FarGot();
        EXPECT_TRUE(FarRecords(got, "DataRefused").empty());
        EXPECT_TRUE(FarRecords(got, "DataTaken").empty());
        c.word();
        got = FarGot();
        Texts records;
        for (const auto& packet : got) {
            if (packet.type == "DataRefused" || packet.type == "DataTaken") {
                records.push_back(packet.type + " " + std::to_string(packet.id));
            }
        }
        EXPECT_EQ(records, c.refused ? (Texts{"DataRefused 1", "DataTaken 1"}) : Texts{});
        const Texts refused = FarRecords(got, "DataRefused");
        if (c.refused && !refused.empty()) {
            EXPECT_TRUE(refused[0].starts_with("1 the media process is not connected and no more data may wait"))
                << refused[0];
        }
    }
}

// A link that has come up takes data before its state change reaches the hub: the marked
// status still goes ahead of the connection's first record, so that the far side knows from
// that record on that this side counts.
TEST_F(HubOnThread, TheMarkedStatusGoesAheadOfAConnectionsFirstRecord) {
    Configure("VelVdiDiscDelayMs = 0\n");
    Start(true, true, TranspState::Connected);
    Vch(TranspState::Disconnected);
    FarGot();
    OnThread([&] { m_vch->SetState(TranspState::Connected, L"", false); });
    Peer(SendJson(1, L"x"));
    const auto got = FarGot();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].type, "RemoteSideStatus");
    EXPECT_EQ(got[0].contextToDispatch, 0xA2000004u);
    EXPECT_EQ(got[1].type, "Data");
    // The report, once it comes, marks nothing again.
    OnThread([&] { m_vch->TellState(); });
    EXPECT_EQ(StatusContexts(FarGot()), std::vector<std::uint32_t>{0});
}

// A channel backed up for longer than a keep-alive client waits for its ping's answer: its
// peer is read on (its pings answered), its sends queued for the channel up to the read-on
// bound and refused past it, until the backlog drains.
TEST_F(HubOnThread, AChannelBackedUpPastTheHoldBoundHasItsPeerReadOn) {
    Configure("");
    Start(true, true, TranspState::Connected);
    const auto holds = [&] {
        std::vector<bool> h;
        OnThread([&] { h = std::exchange(m_ws->m_holds, {}); });
        return h;
    };
    OnThread([&] { m_vch->Backlog(true); });
    EXPECT_EQ(holds(), std::vector<bool>{true});
    Advance(Manager::c_peerHoldMaxMs - 1);
    EXPECT_TRUE(holds().empty());
    Advance(1);
    EXPECT_EQ(holds(), std::vector<bool>{false});
    FarGot();
    PeerGot();
    // Data of 8,000,000 bytes: four fit the bound, the fifth does not.
    const std::wstring big(8000000, L'x');
    static_assert(4 * 8000000 <= Manager::c_readOnMaxBytes && 5 * 8000000 > Manager::c_readOnMaxBytes);
    for (int id = 1; id <= 5; ++id) Peer(SendJson(id, big));
    EXPECT_EQ(FarRecords(FarGot(), "Data").size(), 4u);
    EXPECT_EQ(PeerGot(), std::vector<std::string>{"error bad_state_for_send 5"});
    OnThread([&] { m_vch->Backlog(false); });
    Peer(SendJson(6, L"y"));
    EXPECT_EQ(FarRecords(FarGot(), "Data").size(), 1u);
    EXPECT_TRUE(PeerGot().empty());
    // A backlog that drains within the bound never reads its peer on.
    OnThread([&] { m_vch->Backlog(true); });
    Advance(Manager::c_peerHoldMaxMs - 1);
    OnThread([&] { m_vch->Backlog(false); });
    Advance(Manager::c_peerHoldMaxMs);
    EXPECT_EQ(holds(), (std::vector<bool>{true, false}));
}

}  // namespace
