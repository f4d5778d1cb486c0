/*
 * Tests the desktop side's channel handle against a raw socket at the far end: opening, reading,
 * closing and queued writes. Open listens under a channel name, lets CreateChannelHandle connect
 * and accepts the other end. ReadChannel does more than read: it also reacts to thread messages
 * and to the login session's record, and it writes waiting packets, so the tests call it to move
 * the handle on. Session messages are posted to the test's own thread, because that is where
 * ReadChannel runs.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "ChannelFixture.h"
#include "Platform/LinuxImpl/ThreadMessageQueue.h"
#include "Support/AssertionCatcher.h"
#include "VdiApi/Server/ChannelHandle.h"
#include "VdiApi/Server/OpenBackoff.h"
#include "VdiApi/Server/ServerSettings.h"
#include "VdiApi/Shared/ArrCopy.h"
#include "VdpShim/ChannelApi.h"
#include "VdpShim/SessionWatch.h"

namespace {

using VdiApiTesting::Bytes;
using VdiCommon::ReadChannelRes;

class ChannelHandle : public VdiApiTesting::ChannelFixture {
protected:
    // The desktop side's handle and the far end's socket, over the named channel.
    struct Pair {
        std::unique_ptr<VdiCommon::IChannelHandle> m_handle;
        Platform::UniqueFd m_far;
    };
    Pair Open(const std::string& name) {
        // Must exist before the handle is created, which needs something to connect to. It goes
        // away on return, while the accepted connection lives on in m_far.
        VdpShim::ChannelListener listener(Folder(), name);
        Pair pair;
        pair.m_handle = VdiApi::Server::CreateChannelHandle(m_log);
        // Without a handle nothing has connected, so waiting in AcceptOne would only cost its five
        // seconds.
        if (pair.m_handle) pair.m_far = AcceptOne(listener);
        return pair;
    }
};

std::uint32_t OwnThreadId() { return static_cast<std::uint32_t>(::gettid()); }

TEST(ChannelModes, ConfiguredTextRestrictsTheChannels) {
    struct Case {
        std::string m_text;
        bool m_dynamic;
        bool m_static;
    };
    // Case is ignored, but the whole text has to match: "static " with its trailing space is no
    // known word and, like the empty text, leaves both kinds allowed.
    const std::vector<Case> cases = {
        {"Static", false, true}, {"STATIC", false, true}, {"dynamic", true, false}, {"DyNaMiC", true, false},
        {"", true, true},        {"both", true, true},    {"static ", true, true},
    };
    for (const Case& c : cases) {
        const VdiApi::Server::ChannelModes modes = VdiApi::Server::ParseChannelModes(c.m_text);
        EXPECT_EQ(modes.m_dynamicAllowed, c.m_dynamic) << c.m_text;
        EXPECT_EQ(modes.m_staticAllowed, c.m_static) << c.m_text;
    }
}

TEST_F(ChannelHandle, OpensTheChannelsTheModesAllowDynamicFirst) {
    struct Case {
        std::string m_mode;
        std::vector<std::string> m_hosts;
        std::string m_opened;  // empty: none
    };
    // With both hosts present and no restriction the dynamic channel wins; with the static host
    // alone the opener falls back to it. The last two cases allow only the kind that has no host,
    // so nothing opens.
    const std::vector<Case> cases = {
        {"", {"ObVlDVCh", "ObVlVCh"}, "Dynamic channel 'ObVlDVCh' opened"},
        {"", {"ObVlVCh"}, "Static channel 'ObVlVCh' opened"},
        {"Static", {"ObVlDVCh", "ObVlVCh"}, "Static channel 'ObVlVCh' opened"},
        {"dynamic", {"ObVlVCh"}, ""},
        {"static", {"ObVlDVCh"}, ""},
    };
    for (const Case& c : cases) {
        // Lives for one round, so the next case sees only the hosts it names.
        std::vector<std::unique_ptr<VdpShim::ChannelListener>> hosts;
        for (const std::string& name : c.m_hosts)
            hosts.push_back(std::make_unique<VdpShim::ChannelListener>(Folder(), name));
        m_captured.Clear();
        const auto handle = VdiApi::Server::CreateChannelHandle(m_log, VdiApi::Server::ParseChannelModes(c.m_mode));
        EXPECT_EQ(handle != nullptr, !c.m_opened.empty()) << c.m_mode;
        if (handle) {
            EXPECT_TRUE(Logged("Info", c.m_opened)) << c.m_mode;
            EXPECT_EQ(handle->GetBufferSize(), 1590u);
        }
    }
}

TEST_F(ChannelHandle, DynamicReadsLoseTheirChannelHeader) {
    Pair pair = Open("ObVlDVCh");
    ASSERT_TRUE(pair.m_handle);
    ASSERT_TRUE(pair.m_far);
    const std::string header = "\x0c\0\0\0\x03\0\0\0";
    struct Case {
        std::string m_sent;
        std::string m_read;
    };
    const std::vector<Case> cases = {
        {std::string(header.data(), 8), ""},
        {std::string(header.data(), 8) + "payload-12by", "payload-12by"},
    };
    for (const Case& c : cases) {
        SendRaw(pair.m_far.Get(), c.m_sent);
        const ReadChannelRes res = pair.m_handle->ReadChannel();
        // A message with nothing behind its header still counts as a completed read, with empty
        // data.
        EXPECT_EQ(res.m_status, ReadChannelRes::Completed);
        EXPECT_EQ(Bytes(res.m_data), c.m_read) << c.m_sent.size();
    }
}

TEST_F(ChannelHandle, AnEmptyReadEndsOnlyOnDisconnectOrTerminate) {
    struct Case {
        std::uint64_t m_code;
        int m_status;
    };
    const std::vector<Case> cases = {
        {VdpShim::c_wtsRemoteDisconnect, ReadChannelRes::Closed},
        {VdpShim::c_wtsSessionTerminate, ReadChannelRes::Closed},
        {VdpShim::c_wtsSessionLock, ReadChannelRes::Completed},
        {VdpShim::c_wtsSessionUnlock, ReadChannelRes::Completed},
    };
    for (const Case& c : cases) {
        Pair pair = Open("ObVlVCh");
        ASSERT_TRUE(pair.m_handle);
        m_captured.Clear();
        // Posted before the read, so it is already in this thread's queue when ReadChannel looks;
        // the far end sends nothing.
        ASSERT_TRUE(Win32::PostThreadMessage(OwnThreadId(), VdpShim::c_wmWtsSessionChange, c.m_code, 0));
        const ReadChannelRes res = pair.m_handle->ReadChannel();
        // Lock and unlock also give empty data, so a caller has to tell the end of the channel by
        // the status, not by the missing bytes.
        EXPECT_EQ(res.m_status, c.m_status) << c.m_code;
        EXPECT_TRUE(res.m_data.IsEmpty());
        EXPECT_TRUE(Logged("Info", "WM_WTSSESSION_CHANGE wParam " + std::to_string(c.m_code)));
    }
}

TEST_F(ChannelHandle, TheFarEndHangingUpClosesTheChannel) {
    Pair pair = Open("ObVlDVCh");
    ASSERT_TRUE(pair.m_far);
    // A read with nothing sent completes, which shows that the channel was open and that the
    // hang-up below is what closes it.
    EXPECT_EQ(pair.m_handle->ReadChannel().m_status, ReadChannelRes::Completed);
    pair.m_far.Reset();
    EXPECT_EQ(pair.m_handle->ReadChannel().m_status, ReadChannelRes::Closed);
    // The hang-up is logged as a session change too, although the test posted no such message.
    EXPECT_TRUE(Logged("Info", "WM_WTSSESSION_CHANGE wParam 4"));
}

TEST_F(ChannelHandle, TheLoginSessionEndingClosesTheChannel) {
    struct Case {
        std::optional<std::string> m_record;  // none: removed
        int m_status;
    };
    // A removed record counts as an ended session, just like one in the closing state.
    const std::vector<Case> cases = {
        {"STATE=active\nREMOTE=1\n", ReadChannelRes::Completed},
        {"STATE=closing\n", ReadChannelRes::Closed},
        {std::nullopt, ReadChannelRes::Closed},
    };
    Testing::TempDir sessions;
    VdpShim::SessionWatch::SetLoginSessionSource({sessions.Path(), "c7"});
    for (const Case& c : cases) {
        // The handle is opened while the record says online, and the record changes only
        // afterwards, so the status comes from what ReadChannel finds then.
        sessions.WriteFile("c7", "STATE=online\n");
        Pair pair = Open("ObVlVCh");
        ASSERT_TRUE(pair.m_handle);
        if (c.m_record) {
            sessions.WriteFile("c7", *c.m_record);
        } else {
            std::filesystem::remove(sessions / "c7");
        }
        EXPECT_EQ(pair.m_handle->ReadChannel().m_status, c.m_status) << c.m_record.value_or("(gone)");
    }
}

TEST_F(ChannelHandle, AMessageLongerThanARead) {
    Pair pair = Open("ObVlVCh");
    ASSERT_TRUE(pair.m_far);
    // One byte more than the 1590 that GetBufferSize reports. Such a message is not cut to fit:
    // the read fails, returns null data and closes the channel.
    SendRaw(pair.m_far.Get(), std::string(1591, 'x'));
    const ReadChannelRes res = pair.m_handle->ReadChannel();
    EXPECT_EQ(res.m_status, ReadChannelRes::Closed);
    EXPECT_TRUE(res.m_data.IsNull());
    EXPECT_TRUE(Logged("Info", "ReadChannel failed, err code: 90"));
}

// Which failure was logged last belongs to the opener's backoff, not to the process: a
// fresh opener logs its first failure whatever failed before it.
TEST_F(ChannelHandle, OpenFailuresAreLoggedOncePerErrorCode) {
    const VdiApi::Server::ChannelModes& modes = VdiApi::Server::GetChannelModes();
    VdiApi::Server::OpenBackoff first;
    VdiApi::Server::OpenBackoff second;
    for (VdiApi::Server::OpenBackoff* backoff : {&first, &second}) {
        m_captured.Clear();
        EXPECT_FALSE(VdiApi::Server::CreateChannelHandle(m_log, modes, *backoff));
        EXPECT_FALSE(VdiApi::Server::CreateChannelHandle(m_log, modes, *backoff));
        EXPECT_EQ(CountLogged("Warning", "Cannot open handle, code: 2,"), 1u);
    }
    // Something that is no socket at the names: another error.
    std::ofstream(Folder() / "ObVlDVCh").put('x');
    std::ofstream(Folder() / "ObVlVCh").put('x');
    EXPECT_FALSE(VdiApi::Server::CreateChannelHandle(m_log, modes, second));
    EXPECT_FALSE(VdiApi::Server::CreateChannelHandle(m_log, modes, second));
    // The log still holds the one warning from the second opener's earlier round. The new error
    // adds one more and its repeat adds none, which makes two.
    EXPECT_EQ(CountLogged("Warning", "Cannot open handle, "), 2u);
}

TEST_F(ChannelHandle, WritesWaitInOrderWhileTheChannelIsFull) {
    Pair pair = Open("ObVlVCh");
    ASSERT_TRUE(pair.m_far);
    // Far more than the socket holds.
    constexpr std::uint32_t count = 2000;
    // Nobody reads yet, so Ok also covers packets that only wait inside the handle. The 2000 *
    // 1560 = 3120000 bytes stay well below the bound that the next test looks for.
    for (std::uint32_t i = 0; i < count; ++i) {
        Utils::ByteArray packet(1560);
        packet.Fill(1560, static_cast<unsigned char>(i));
        // The fill byte repeats after 256 packets, so the full index goes into the first four
        // bytes to prove the order.
        std::memcpy(packet.Data(), &i, sizeof i);
        ASSERT_EQ(pair.m_handle->SendPacket(packet), VdiCommon::SendDataRes::Ok) << i;
    }
    std::uint32_t next = 0;
    // The tick limit ends the loop if packets stop coming; the check after it then reports how far
    // it got.
    for (int tick = 0; next < count && tick < 100000; ++tick) {
        pair.m_handle->ReadChannel();  // the tick writes what waits
        // A time-out of 0 takes only what has already arrived. An empty result means the socket is
        // drained, and the next ReadChannel can write more into it.
        for (std::string message; next < count && !(message = ReceiveOne(pair.m_far.Get(), 0)).empty(); ++next) {
            ASSERT_EQ(message.size(), 1560u) << next;
            std::uint32_t index = 0;
            std::memcpy(&index, message.data(), sizeof index);
            ASSERT_EQ(index, next);
        }
    }
    EXPECT_EQ(next, count);
}

TEST_F(ChannelHandle, WaitingWritesAreBounded) {
    Pair pair = Open("ObVlVCh");
    ASSERT_TRUE(pair.m_far);
    Utils::ByteArray packet(1560, 'p', 0);
    std::size_t accepted = 0;
    while (pair.m_handle->SendPacket(packet) == VdiCommon::SendDataRes::Ok) {
        accepted += packet.Size();
        // Ends the loop with a failure if the handle never refuses a packet.
        ASSERT_LT(accepted, 16u * 1024 * 1024);
    }
    // The accepted bytes include those the socket itself took, so the test checks a range, above 8
    // MiB and below 16 MiB, and not an exact bound.
    EXPECT_GT(accepted, 8u * 1024 * 1024);
    EXPECT_TRUE(Logged("Warning", "bytes wait already, the channel takes no more"));
}

TEST(ArrCopy, TheTextMustFit) {
    // The seven characters of the first text and their terminator fill the array exactly; the nine
    // of the second cannot fit.
    char buff[8] = {};
    VdiApi::Shared::ArrCopy(buff, "ObVlVCh");
    EXPECT_EQ(std::string(buff), "ObVlVCh");
    Testing::AssertionCatcher catcher;
    EXPECT_EQ(catcher.Catch([&] { VdiApi::Shared::ArrCopy(buff, "ObVlDVCh+"); }), L"TArrSize >= src.size()");
}

}  // namespace
