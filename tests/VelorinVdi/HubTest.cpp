#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "HubFixture.h"
#include "MbProtocol/MbProto.h"
#include "MbProtocol/MbStream.h"
#include "Utils/BadLexicalCast.h"
#include "Utils/ExceptionInfo.h"
#include "VelorinVdi/VirtChTunnel/TunnelRecords.h"

namespace {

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

long long MsSince(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

// The text of what fn threw, or "<nothing>".
std::string ThrownText(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        return Utils::WideToUtf8(Utils::ExceptionInfo(e).m_messageText);
    }
    return "<nothing>";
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
// when its own delay runs out, with the channel down.
TEST_F(HubOnThread, ResumingHidesShortLossesAndEachPeriodEndsByItsOwnDelay) {
    Configure("VelVdiDiscDelayMs = 1200\n");
    Start(true, true, TranspState::Connected);
    FromFar(Status(true));
    PeerGot();
    const auto start = Clock::now();
    Vch(TranspState::Disconnected);
    EXPECT_EQ(PeerGot(), Texts{"transport_state true true true"});
    std::this_thread::sleep_until(start + 500ms);
    Vch(TranspState::Connected);
    EXPECT_EQ(PeerGot(), Texts{"transport_state true true false"});
    std::this_thread::sleep_until(start + 1000ms);
    const auto secondLoss = Clock::now();
    Vch(TranspState::Disconnected);
    EXPECT_EQ(PeerGot(), Texts{"transport_state true true true"});

    ASSERT_TRUE(m_ws->WaitForSent(m_peerSeen + 1, 5s));
    const auto sent = m_ws->SentNow();
    EXPECT_EQ(PeerGot(), Texts{"transport_state false false false"});
    EXPECT_GE(MsSince(secondLoss, sent.back().at), 1200);
}

TEST_F(HubOnThread, ResumingEndsWithTheChannelDownWhenItDoesNotComeBack) {
    Configure("VelVdiDiscDelayMs = 300\n");
    Start(true, true, TranspState::Connected);
    FromFar(Status(true));
    PeerGot();
    const auto loss = Clock::now();
    Vch(TranspState::Disconnected);
    EXPECT_EQ(PeerGot(), Texts{"transport_state true true true"});
    ASSERT_TRUE(m_ws->WaitForSent(m_peerSeen + 1, 5s));
    EXPECT_GE(MsSince(loss, m_ws->SentNow().back().at), 300);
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
    const Texts warnings = Lines("Warning");
    EXPECT_NE(std::find(warnings.begin(), warnings.end(),
                        "R.Hub.VdiLeg|Can't send 'VelorinVdi::VirtChTunnel::Data': no transp"),
              warnings.end());
}

// The far side reads no packet body above the bound: a "send" whose packed form is larger
// is answered with an error instead, and the link carries on.
class BigSends : public HubOnThread {
protected:
    static constexpr std::uint64_t c_bound = MbProtocol::c_defaultMaxPayloadSize;

    struct Case {
        const char* label;
        std::wstring data;
        bool arrives;
        std::string refusedSize;  // the body size the error names; empty: any above the bound
    };

    // Each case's "send", then a small one that must arrive, over a connected channel.
    void Check(const std::vector<Case>& cases) {
        const std::string limit = " is above the limit " + std::to_string(c_bound);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.label);
            Peer(SendJson(7, c.data));
            Peer(SendJson(8, L"small"));
            const auto far = FarGot();
            ASSERT_EQ(far.size(), c.arrives ? 2u : 1u);
            EXPECT_EQ(far.back().text + " " + std::to_string(far.back().id), "small 8");
            if (c.arrives) {
                EXPECT_TRUE(far.front().text == Utils::WideToUtf8(c.data));
                EXPECT_TRUE(PeerGot().empty());
                continue;
            }
            EXPECT_EQ(PeerGot(), Texts{"error bad_state_for_send 7"});
            const std::string info = Utils::WideToUtf8(Utils::JsonNode(m_ws->Texts().back())[L"info"].ValueToString());
            const std::string prefix = "bad state for send: payload size ";
            if (!c.refusedSize.empty()) {
                EXPECT_EQ(info, prefix + c.refusedSize + limit);
            }
            EXPECT_EQ(info.rfind(prefix, 0), 0u) << info;
            EXPECT_TRUE(info.size() > limit.size() && info.substr(info.size() - limit.size()) == limit) << info;
            const Texts warnings = Lines("Warning");
            ASSERT_FALSE(warnings.empty());
            EXPECT_EQ(warnings.back(), "R.Hub|Send 7 is refused: " + info.substr(std::strlen("bad state for send: ")));
        }
    }

    void StartConnected() {
        Start(true, true, TranspState::Connected);
        FarGot();
        PeerGot();
    }
};

// Uncompressed, the packed body is the text plus the record's own bytes.
TEST_F(BigSends, TheBodyMayReachTheBoundButNotPassIt) {
    Configure("VelVdiVChZipSizeThreshold = -1\n");
    StartConnected();
    // The record's bytes around a text this long or longer (a 32-bit length prefix).
    std::size_t overhead = 0;
    OnThread([&] {
        overhead = m_far->Pack(Data(7, std::string(1 << 17, 'x'))).Size() - MbProtocol::HeaderSize() - (1 << 17);
    });
    Check({{"at the bound", std::wstring(c_bound - overhead, L'a'), true, {}},
           {"one byte above", std::wstring(c_bound - overhead + 1, L'b'), false, std::to_string(c_bound + 1)}});
}

// Compressed, the packed size counts, not the text's: random characters of the
// supplementary planes (four UTF-8 bytes each) pack to about three bytes each.
TEST_F(BigSends, TheCompressedSizeCounts) {
    Configure("");
    StartConnected();
    std::mt19937 random(1);
    std::uniform_int_distribution<std::uint32_t> supplementary(0x10000, 0x10FFFF);
    auto noise = [&](std::size_t count) {
        std::wstring text(count, L' ');
        for (wchar_t& ch : text) ch = static_cast<wchar_t>(supplementary(random));
        return text;
    };
    // About 2% either side of the bound, which some 2.8 million of them pack to.
    Check({{"text above the bound that packs small", std::wstring(c_bound + 1, L'c'), true, {}},
           {"noise just under the bound", noise(2'750'000), true, {}},
           {"noise just above the bound", noise(2'850'000), false, {}}});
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
    PeerState(false);
    PeerGot();
    FromFar(Data(10, "lost"));
    EXPECT_TRUE(PeerGot().empty());
    const Texts warnings = Lines("Warning");
    EXPECT_EQ(warnings.back(), "R.Hub|Data is dropped, WebSocket is not connected");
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
    EXPECT_EQ(std::count(warnings.begin(), warnings.end(), "R.Hub|TX filer drop data, len 14"), 1);
    EXPECT_EQ(std::count(warnings.begin(), warnings.end(), "R.Hub|TX filer drop data, len 9"), 1);
    EXPECT_EQ(std::count(warnings.begin(), warnings.end(), "R.Hub|TX filter 'heart.?beat'"), 1);
}

TEST_F(HubOnThread, VchSendDataSendsTheCopiesAsked) {
    Configure("VelVdiVchSendDataMaxRepeat = 5\n");
    Start(true, true, TranspState::Connected);
    FarGot();
    const std::vector<std::pair<std::vector<std::wstring>, std::string>> cases = {
        {{}, "expecting args: 'data' [repeatCount]"},
        {{L"a", L"1", L"2"}, "expecting args: 'data' [repeatCount]"},
        {{L"abc", L"6"}, "repeatCount 6 is above VelVdiVchSendDataMaxRepeat 5"},
        // A count that would send nothing is an error, never "OK".
        {{L"abc", L"0"}, "repeatCount 0 is below 1"},
        {{L"x", L"-3"}, "repeatCount -3 is below 1"},
        {{L"x", L"-2147483648"}, "repeatCount -2147483648 is below 1"},
    };
    for (const auto& [args, error] : cases) {
        OnThread([&] { EXPECT_EQ(ThrownText([&] { m_hub->ExtCmdVchSendData(args); }), error); });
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
    EXPECT_EQ(StatusContexts(FarGot()), std::vector<std::uint32_t>{0xA2000000});
    PeerState(true);
    Peer(SendJson(1, L"d"));
    const auto got = FarGot();
    EXPECT_EQ(StatusContexts(got), std::vector<std::uint32_t>{0});
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].contextToDispatch + got[1].contextToReply, 0u);
    Vch(TranspState::Disconnected);
    Vch(TranspState::Connected);
    PeerState(true);
    EXPECT_EQ(StatusContexts(FarGot()), (std::vector<std::uint32_t>{0xA2000000, 0}));
}

TEST_F(HubOnThread, TheEndpointSideActsOnEachMagicOnce) {
    Configure("");
    Start(false, true, TranspState::Connected);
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
    const auto debugAt = std::find(info.begin(), info.end(), "R.Hub.VdiLeg|EnableLogDebugMode");
    EXPECT_EQ(std::count_if(info.begin(), debugAt,
                            [](const std::string& line) { return line.rfind("R.Hub|VchPack: ", 0) == 0; }),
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

}  // namespace
