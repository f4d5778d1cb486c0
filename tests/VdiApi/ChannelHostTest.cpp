#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "ChannelFixture.h"
#include "Platform/LinuxImpl/UnixSocketAddress.h"
#include "Utils/StringUtils.h"
#include "VdiApi/Host/ChannelHost.h"
#include "VdiApi/Server/ChannelHandle.h"

namespace {

using VdiApiTesting::Bytes;
using VdiCommon::ReadChannelRes;

class ChannelHost : public VdiApiTesting::ChannelFixture {
protected:
    // Reads until want bytes came or a read is empty after the bound.
    static std::string ReadAll(VdiCommon::IChannelHandle& handle, std::size_t want, std::size_t* reads) {
        std::string data;
        *reads = 0;
        for (int tick = 0; data.size() < want && tick < 10000; ++tick) {
            const ReadChannelRes res = handle.ReadChannel();
            if (res.m_status != ReadChannelRes::Completed) break;
            if (res.m_data.IsEmpty()) continue;
            ++*reads;
            EXPECT_LE(res.m_data.Size(), handle.GetBufferSize());
            data += Bytes(res.m_data);
        }
        return data;
    }
};

TEST_F(ChannelHost, OneHostPerNameAndAStaleSocketIsReplaced) {
    {
        // A socket whose listener is gone.
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
        const Platform::UnixSocketAddress address(Folder(), "ObVlDVCh");  // the folder may be deep
        ASSERT_TRUE(address.Ok()) << address.Error();
        ASSERT_EQ(::bind(fd, address.Sockaddr(), address.Length()), 0);
        ::close(fd);
    }
    VdiApi::Host::ChannelHost host(Folder(), "ObVlDVCh", true);
    try {
        VdiApi::Host::ChannelHost second(Folder(), "ObVlDVCh", true);
        FAIL() << "a second host";
    } catch (const VdpShim::ChannelSocketError& e) {
        EXPECT_EQ(Utils::WideToUtf8(e.Text()), "channel 'ObVlDVCh' has a host already");
    }
    EXPECT_TRUE(VdiApi::Server::CreateChannelHandle(m_log));
}

TEST_F(ChannelHost, CarriesPacketsBothWaysWithinOneReadOfTheDesktopSide) {
    VdiApi::Host::ChannelHost host(Folder(), "ObVlDVCh", true);
    EXPECT_FALSE(host.CreateHandle(m_log));  // nobody connected yet
    auto desktop = VdiApi::Server::CreateChannelHandle(m_log);
    ASSERT_TRUE(desktop);
    auto far = host.CreateHandle(m_log);
    ASSERT_TRUE(far);

    std::string big(4000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    ASSERT_EQ(far->SendPacket(Utils::ByteArray(big)), VdiCommon::SendDataRes::Ok);
    std::size_t reads = 0;
    EXPECT_EQ(ReadAll(*desktop, big.size(), &reads), big);
    EXPECT_EQ(reads, 3u);  // 1582 + 1582 + 836 after the headers

    const std::string packet(1560, 's');
    ASSERT_EQ(desktop->SendPacket(Utils::ByteArray(packet)), VdiCommon::SendDataRes::Ok);
    EXPECT_EQ(ReadAll(*far, packet.size(), &reads), packet);

    desktop.reset();
    ReadChannelRes res;
    for (int tick = 0; tick < 1000 && (res = far->ReadChannel()).m_status == ReadChannelRes::Completed; ++tick) {
    }
    EXPECT_EQ(res.m_status, ReadChannelRes::Closed);
    EXPECT_TRUE(Logged("Info", "channel closed: the desktop side hung up"));
}

// The desktop side holds one channel of a name at a time: a connection that waits behind a
// newer one leads to a channel nobody serves any more. The host takes the newest and closes
// the others at once, also when it only looks whether one waits.
TEST_F(ChannelHost, TakesTheNewestWaitingConnectionAndClosesTheOlderOnes) {
    VdiApi::Host::ChannelHost host(Folder(), "ObVlDVCh", true);
    const Platform::UnixSocketAddress address(Folder(), "ObVlDVCh");
    ASSERT_TRUE(address.Ok()) << address.Error();
    const auto connect = [&](const std::string& name) {
        Platform::UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
        EXPECT_EQ(::connect(fd.Get(), address.Sockaddr(), address.Length()), 0);
        SendRaw(fd.Get(), name);
        return fd;
    };
    // Hung up by the host: the read ends at once (a reset: the host read nothing of it).
    const auto closedByTheHost = [](int fd) {
        char byte = 0;
        const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    };

    const Platform::UniqueFd first = connect("first");
    const Platform::UniqueFd second = connect("second");
    EXPECT_TRUE(host.ConnectionWaits());
    EXPECT_TRUE(closedByTheHost(first.Get()));
    EXPECT_FALSE(closedByTheHost(second.Get()));
    const Platform::UniqueFd third = connect("third");
    const Platform::UniqueFd fourth = connect("fourth");

    auto handle = host.CreateHandle(m_log);
    ASSERT_TRUE(handle);
    std::size_t reads = 0;
    EXPECT_EQ(ReadAll(*handle, 6, &reads), "fourth");
    EXPECT_TRUE(closedByTheHost(second.Get()));
    EXPECT_TRUE(closedByTheHost(third.Get()));
    EXPECT_FALSE(closedByTheHost(fourth.Get()));
    EXPECT_FALSE(host.ConnectionWaits());
    EXPECT_FALSE(host.CreateHandle(m_log));
    EXPECT_TRUE(Logged("Info", "3 waiting channel connections closed: a newer one waited behind them"));
}

}  // namespace
