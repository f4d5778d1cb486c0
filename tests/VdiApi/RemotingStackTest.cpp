// The desktop side's whole channel stack (detection, the shim, the poller, the adapter and
// its session in the server role) over a stand-in for a remoting stack's channel library
// that behaves as xrdp's does; the RDP client's side is played here by a client session of
// the session layer on the client's channel, or a client's channel plug-in that relays the
// channel to the endpoint side's stack. And the endpoint side's stack over our channel
// sockets, with a stale connection waiting before the desktop side's.

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AppUtils/CfgExtensions.h"
#include "ChannelFixture.h"
#include "Platform/LinuxImpl/UnixSocketAddress.h"
#include "Utils/DebugLogFile.h"
#include "SessTranspLayer/IStlTransport.h"
#include "SessTranspLayer/StlConnection.h"
#include "Support/Journal.h"
#include "Support/ProcessPerTest.h"
#include "VdiApi/Host/ChannelHost.h"
#include "VdiApi/Host/HostTransports.h"
#include "VdiApi/Server/ModeDetection.h"
#include "VdiApi/Server/ServerSettings.h"
#include "VdiApi/Server/Transports.h"
#include "VdiApi/Shared/ChannelNames.h"
#include "VdpShim/ChannelApi.h"
#include "VdpShim/VdpShim.h"
#include "iCore/MsgObject.h"
#include "iCore/MsgThreadFn.h"
#include "iCore/MsgTimerEx.h"
#include "iCore/ThreadRunnerFunc.h"

namespace {

// The channel library and the detection are chosen once per process.
const bool g_processPerTest = Testing::RunEachTestInAProcessOfItsOwn();

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string Text(const Utils::ByteArray& data) {
    return std::string(reinterpret_cast<const char*>(data.Data()), data.Size());
}

// Whether a line beginning with prefix comes within the time (bounded polling).
bool Within(const Testing::Journal& journal, const std::string& prefix, Clock::duration limit, std::size_t nth = 0) {
    for (const auto end = Clock::now() + limit; Clock::now() < end; std::this_thread::sleep_for(20ms)) {
        if (journal.With(prefix).size() > nth) return true;
    }
    return journal.With(prefix).size() > nth;
}

bool Until(const std::function<bool()>& done, Clock::duration limit) {
    for (const auto end = Clock::now() + limit; Clock::now() < end; std::this_thread::sleep_for(20ms)) {
        if (done()) return true;
    }
    return done();
}

// The stand-in library's client side (the shim loaded the same file).
struct XrdpLike {
    XrdpLike() : m_module(::dlopen(VDI_XRDP_LIKE_CHANNEL_LIBRARY, RTLD_NOW | RTLD_LOCAL)) {}
    ~XrdpLike() { ::dlclose(m_module); }
    template <class Fn>
    Fn Get(const char* name) const {
        return reinterpret_cast<Fn>(::dlsym(m_module, name));
    }
    void ClientArrives() const { Get<void (*)()>("ClientArrives")(); }
    void ClientGoes() const { Get<void (*)()>("ClientGoes")(); }
    int ClientChannelCount() const { return Get<int (*)()>("ClientChannelCount")(); }
    std::string ClientTake(int index) const {
        std::string data(64 * 1024, '\0');
        data.resize(Get<std::uint32_t (*)(int, char*, std::uint32_t)>("ClientTake")(
            index, data.data(), static_cast<std::uint32_t>(data.size())));
        return data;
    }
    void ClientWrite(int index, const std::string& data) const {
        Get<void (*)(int, const char*, std::uint32_t)>("ClientWrite")(index, data.data(),
                                                                      static_cast<std::uint32_t>(data.size()));
    }
    void GiveUpDynamicOpens(int count) const { Get<void (*)(int)>("GiveUpDynamicOpens")(count); }
    int DesktopOpens() const { return Get<int (*)()>("DesktopOpens")(); }
    int DesktopCloses() const { return Get<int (*)()>("DesktopCloses")(); }

    void* m_module;
};

// The adapters read raw keys of the configuration file: there is none; and the detection's
// early debug log goes nowhere.
void NoConfiguration() {
    static const bool installed = [] {
        AppUtils::CfgExtensions::Instance().Init([](const std::string&) { return std::optional<std::string>(); });
        Utils::DebugLogFile::SetRedirect([](const std::wstring&) {});
        return true;
    }();
    static_cast<void>(installed);
}

class RemoteSession : public VdiApi::Server::IRemotingProbe {
public:
    bool IsRemoteSession() override { return true; }
    std::optional<std::uint32_t> GlassSessionId() override { return std::nullopt; }
    std::optional<std::uint32_t> OwnSessionId() override { return std::nullopt; }
    std::optional<std::uint16_t> ClientProtocol() override { return 2; }
    std::string Manufacturer() override { return {}; }
};

// A message thread of its own that runs what it is given, blocked.
class Thread {
public:
    void Run(const std::function<void()>& fn) { iCore::MsgThreadFnBlocked(*m_thread, fn); }
    iCore::MsgThread& Get() { return *m_thread; }

private:
    iCore::MsgThread* m_thread = nullptr;
    iCore::ThreadRunnerFunc m_runner{iCore::ThreadRunnerFuncProfile(iCore::RunnerDestructor::Stop, "SideThread"),
                                     [this](iCore::MsgThread& thread) { m_thread = &thread; }};
};

// One side's media-bridge-control transport and what its user hears, as "<name> <state>"
// and "<name> recv <text>".
class Side : public MediaBridgeControl::IMbcTranspEvents {
public:
    using Make = std::function<std::unique_ptr<MediaBridgeControl::IMbcTransp>(
        iCore::MsgThread&, ObLogV2::Log&, MediaBridgeControl::IMbcTranspEvents&)>;

    Side(std::string name, Testing::Journal& journal, ObLogV2::Log& log, const Make& make)
        : m_name(std::move(name)), m_journal(journal) {
        m_thread.Run([&] { m_transp = make(m_thread.Get(), log, *this); });
    }
    ~Side() override {
        m_thread.Run([&] { m_transp.reset(); });
    }
    void Send(const std::string& text) {
        m_thread.Run([&] { m_transp->SendData(Utils::ByteArray(text)); });
    }
    void OnStateChanged() override { m_journal.Add(m_name + " " + m_transp->GetTranspInfo().m_state.ToString()); }
    void OnRecvData(const Utils::ByteArray& data) override { m_journal.Add(m_name + " recv " + Text(data)); }

private:
    const std::string m_name;
    Testing::Journal& m_journal;
    Thread m_thread;
    std::unique_ptr<MediaBridgeControl::IMbcTransp> m_transp;
};

// The RDP client's side of one channel: a client session of the session layer that writes
// its chunks into the channel in pieces (the stream cuts them anywhere) and takes what the
// desktop side wrote every few ms.
class Client : public iCore::MsgObject, public SessTranspLayer::IStlTransport, public SessTranspLayer::IStl2Owner {
public:
    Client(iCore::MsgThread& thread, const XrdpLike& library, int channel, std::string name, Testing::Journal& journal,
           ObLogV2::Log& log)
        : iCore::MsgObject(thread, NotOwned),
          m_library(library),
          m_channel(channel),
          m_name(std::move(name)),
          m_journal(journal),
          m_poll(thread) {
        SessTranspLayer::StlConfig config;
        config.m_mode = 1;
        config.m_maxPacketSize = VdiApi::Shared::c_channelPacketSize;
        m_connection = std::make_unique<SessTranspLayer::StlConnection>(config, log, *this, *this);
        m_poll.Start([this] { Poll(); }, 5, true);
    }
    ~Client() override {
        m_poll.Stop();
        m_connection.reset();
    }

    void SendData(const std::string& text) { m_connection->SendData(Utils::ByteArray(text)); }
    // The next data packet's bytes, not sent.
    std::string RawPacket(const std::string& text) { return Text(m_connection->GetRawPacket(Utils::ByteArray(text))); }

    bool IsConnected() override { return true; }
    void SetUser(SessTranspLayer::IStlTransport2Owner& owner) override { m_owner = &owner; }
    void Send(const Utils::ByteArray& data) override { m_unsent += Text(data); }

    void Connected(std::uint64_t) override { m_journal.Add(m_name + " Connected"); }
    void ReceiveData(const Utils::ByteArray& data, std::uint64_t) override {
        m_journal.Add(m_name + " recv " + Text(data));
    }
    void Disconnected(SessTranspLayer::DiscCause cause, std::uint64_t) override {
        m_journal.Add(m_name + " Disconnected " + cause.ToString());
    }

private:
    void Poll() {
        if (!m_unsent.empty()) {
            // A piece of 1 to 700 bytes a turn: chunks reach the desktop side cut anywhere.
            m_cut = (m_cut * 7 + 13) % 700;
            const std::size_t piece = std::min(m_unsent.size(), m_cut + 1);
            m_library.ClientWrite(m_channel, m_unsent.substr(0, piece));
            m_unsent.erase(0, piece);
        }
        const std::string taken = m_library.ClientTake(m_channel);
        if (!taken.empty() && m_owner != nullptr) m_owner->OnTransportData(Utils::ByteArray(taken));
    }

    const XrdpLike& m_library;
    const int m_channel;
    const std::string m_name;
    Testing::Journal& m_journal;
    iCore::MsgTimerEx m_poll;
    SessTranspLayer::IStlTransport2Owner* m_owner = nullptr;
    std::unique_ptr<SessTranspLayer::StlConnection> m_connection;
    std::string m_unsent;
    std::size_t m_cut = 0;
};

std::unique_ptr<MediaBridgeControl::IMbcTransp> MakeDesktop(iCore::MsgThread& thread, ObLogV2::Log& log,
                                                            MediaBridgeControl::IMbcTranspEvents& events) {
    return VdiApi::Server::CreateMbcTransport(thread, log, events, VdiApi::Shared::c_channelPacketSize);
}

class OverXrdpLikeLibrary : public VdiApiTesting::ChannelFixture {
protected:
    OverXrdpLikeLibrary() {
        NoConfiguration();
        VdiApi::Server::SetRemotingProbe(std::make_unique<RemoteSession>());
        VdpShim::UseChannelLibrary(VDI_XRDP_LIKE_CHANNEL_LIBRARY);
    }
    ~OverXrdpLikeLibrary() override { DropClient(); }

    void MakeClient(int channel, const std::string& name) {
        m_clientThread.Run([&] {
            m_client = std::make_unique<Client>(m_clientThread.Get(), m_library, channel, name, m_journal, m_log);
        });
    }
    void DropClient() {
        m_clientThread.Run([&] { m_client.reset(); });
    }
    void OnClient(const std::function<void(Client&)>& fn) {
        m_clientThread.Run([&] { fn(*m_client); });
    }
    // A session between the desktop side and a client on its first channel, data both ways.
    void SessionWithNewClient(const std::string& name, std::size_t nth) {
        ASSERT_TRUE(Until([&] { return m_library.ClientChannelCount() >= 1; }, 10s));
        MakeClient(0, name);
        ASSERT_TRUE(Within(m_journal, name + " Connected", 20s));
        ASSERT_TRUE(Within(m_journal, "desktop Connected", 20s, nth));
        m_desktop->Send("to " + name);
        EXPECT_TRUE(Within(m_journal, name + " recv to " + name, 10s));
        OnClient([&](Client& client) { client.SendData("from " + name); });
        EXPECT_TRUE(Within(m_journal, "desktop recv from " + name, 10s));
    }

    XrdpLike m_library;
    Testing::Journal m_journal;
    std::unique_ptr<Side> m_desktop;
    Thread m_clientThread;
    std::unique_ptr<Client> m_client;
};

// The client is killed and another comes to the same session: the desktop side's channel
// stays open and takes writes, but leads nowhere. Once its session has ended and none
// started within an answer's time, the channel is closed and opened again, and the new
// client gets its channel.
TEST_F(OverXrdpLikeLibrary, AClientThatComesBackGetsAChannelAndASession) {
    m_library.ClientArrives();
    m_desktop = std::make_unique<Side>("desktop", m_journal, m_log, MakeDesktop);
    SessionWithNewClient("first", 0);

    DropClient();
    m_library.ClientGoes();
    m_library.ClientArrives();
    // The session ends on the missing pings (20 s), the channel is given up 8 s later.
    ASSERT_TRUE(Until([&] { return m_library.ClientChannelCount() >= 1; }, 45s))
        << "the desktop side never opened the channel again";
    EXPECT_GE(m_library.DesktopCloses(), 1);
    SessionWithNewClient("second", 1);
}

// The client pauses with half a packet sent: over a byte stream its rest may come after the
// 1.2 s that a fragment may take where message boundaries are kept.
TEST_F(OverXrdpLikeLibrary, APauseInsideAPacketEndsNoSession) {
    m_library.ClientArrives();
    m_desktop = std::make_unique<Side>("desktop", m_journal, m_log, MakeDesktop);
    SessionWithNewClient("client", 0);

    std::string raw;
    OnClient([&](Client& client) { raw = client.RawPacket("after a pause"); });
    m_library.ClientWrite(0, raw.substr(0, raw.size() / 2));
    EXPECT_FALSE(Within(m_journal, "desktop Disconnected", 2s));
    m_library.ClientWrite(0, raw.substr(raw.size() / 2));
    EXPECT_TRUE(Within(m_journal, "desktop recv after a pause", 10s));
    EXPECT_TRUE(m_journal.With("desktop Disconnected").empty());
    EXPECT_TRUE(m_journal.With("client Disconnected").empty());
}

// The stack gives up the first dynamic open while the client still gets that channel, and
// the static channel opens: the client answers on the stale channel, so no session starts
// on the desktop side's. The desktop side gives it up and opens again.
TEST_F(OverXrdpLikeLibrary, AChannelWithoutASessionIsOpenedAgain) {
    m_library.ClientArrives();
    m_library.GiveUpDynamicOpens(1);
    m_desktop = std::make_unique<Side>("desktop", m_journal, m_log, MakeDesktop);
    ASSERT_TRUE(Until([&] { return m_library.ClientChannelCount() >= 2; }, 10s));
    MakeClient(0, "stale");
    ASSERT_TRUE(Until([&] { return m_library.ClientChannelCount() >= 3; }, 30s))
        << "the desktop side kept a channel without a session";
    EXPECT_EQ(m_library.DesktopCloses(), 1);
    DropClient();
    MakeClient(2, "client");
    EXPECT_TRUE(Within(m_journal, "client Connected", 20s));
    EXPECT_TRUE(Within(m_journal, "desktop Connected", 20s));
    EXPECT_TRUE(m_journal.With("stale Connected").empty());
}

std::unique_ptr<MediaBridgeControl::IMbcTransp> MakeEndpoint(VdiApi::Host::ChannelHost& host, iCore::MsgThread& thread,
                                                             ObLogV2::Log& log,
                                                             MediaBridgeControl::IMbcTranspEvents& events) {
    return VdiApi::Host::CreateMbcTransport(host, thread, log, events, VdiApi::Shared::c_channelPacketSize);
}

// The RDP client's channel plug-in as the README asks for one: it relays each channel the
// client got, in the order it got them, over a connection of its own to the endpoint side's
// channel host, as xrdp's byte stream hands the bytes on; a connection the host has no room
// for yet is tried again at the next turn, the later channels behind it; the host's channel
// header before each message of the dynamic channel is dropped on the way to the client; a
// connection the host closed is not tried again. What goes towards the endpoint side can be
// cut, its rest held.
class PlugIn : public iCore::MsgObject {
public:
    PlugIn(iCore::MsgThread& thread, const XrdpLike& library, const std::filesystem::path& folder)
        : iCore::MsgObject(thread, NotOwned),
          m_library(library),
          m_address(folder, VdiApi::Shared::c_dynamicChannelName),
          m_poll(thread) {
        m_poll.Start([this] { Poll(); }, 5, true);
    }
    ~PlugIn() override { m_poll.Stop(); }

    // The next bytes towards the endpoint side go on only up to their middle; the rest, and
    // everything after it, wait for Release.
    void CutNext() { m_cutNext = true; }
    bool Holds() const {
        return std::any_of(m_links.begin(), m_links.end(), [](const Link& link) { return !link.m_held.empty(); });
    }
    void Release() {
        for (Link& link : m_links) {
            link.m_toHost += link.m_held;
            link.m_held.clear();
        }
    }
    // Whether the channel's connection is made (the host may have closed it since).
    bool Connected(std::size_t index) const { return index < m_links.size() && m_links[index].m_connected; }
    bool ClosedByTheHost(std::size_t index) const { return index < m_links.size() && m_links[index].m_closed; }

private:
    struct Link {
        Platform::UniqueFd m_fd;
        bool m_connected = false;
        bool m_closed = false;
        std::string m_toHost;
        std::string m_held;
    };

    void Poll() {
        m_links.resize(std::max<std::size_t>(m_links.size(), m_library.ClientChannelCount()));
        for (std::size_t index = 0; index < m_links.size(); ++index) {
            Link& link = m_links[index];
            if (!link.m_connected && !Connect(link)) return;  // the later ones wait behind it
            if (!link.m_closed) Relay(static_cast<int>(index), link);
        }
    }

    bool Connect(Link& link) const {
        Platform::UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!fd || ::connect(fd.Get(), m_address.Sockaddr(), m_address.Length()) != 0) return false;
        link.m_fd = std::move(fd);
        link.m_connected = true;
        return true;
    }

    void Relay(int index, Link& link) {
        std::string buffer(VdiApi::Host::ChannelHost::c_readSize, '\0');
        for (;;) {
            const ssize_t n = ::recv(link.m_fd.Get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            if (n <= 0) return Closed(link);
            if (static_cast<std::size_t>(n) > VdpShim::c_dynamicHeaderSize) {
                m_library.ClientWrite(index, buffer.substr(VdpShim::c_dynamicHeaderSize,
                                                           static_cast<std::size_t>(n) - VdpShim::c_dynamicHeaderSize));
            }
        }
        const std::string taken = m_library.ClientTake(index);
        if (!link.m_held.empty()) {
            link.m_held += taken;
        } else if (m_cutNext && !taken.empty()) {
            m_cutNext = false;
            link.m_toHost += taken.substr(0, taken.size() / 2);
            link.m_held = taken.substr(taken.size() / 2);
        } else {
            link.m_toHost += taken;
        }
        while (!link.m_toHost.empty()) {
            const std::size_t size = std::min(link.m_toHost.size(), VdiApi::Host::ChannelHost::c_readSize);
            const ssize_t n = ::send(link.m_fd.Get(), link.m_toHost.data(), size, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            if (n <= 0) return Closed(link);
            link.m_toHost.erase(0, static_cast<std::size_t>(n));
        }
    }

    static void Closed(Link& link) {
        link.m_closed = true;
        link.m_fd.Reset();
    }

    const XrdpLike& m_library;
    const Platform::UnixSocketAddress m_address;
    iCore::MsgTimerEx m_poll;
    std::vector<Link> m_links;  // one per channel of the client, in order
    bool m_cutNext = false;
};

// The whole way over the stand-in library: the desktop side's stack, the client's plug-in,
// the endpoint side's channel host under its adapter.
class ThroughAPlugIn : public OverXrdpLikeLibrary {
protected:
    // Within this of the desktop side's channel reaching the channel host, however many
    // stale channels wait before it, a session links the two sides (the README's bound).
    static constexpr Clock::duration c_linkBound = 3s;

    ThroughAPlugIn() {
        m_endpoint = std::make_unique<Side>(
            "endpoint", m_journal, m_log,
            [this](iCore::MsgThread& thread, ObLogV2::Log& log, MediaBridgeControl::IMbcTranspEvents& events) {
                return MakeEndpoint(m_host, thread, log, events);
            });
    }
    ~ThroughAPlugIn() override {
        m_plugInThread.Run([&] { m_plugIn.reset(); });
        m_endpoint.reset();
    }

    void StartPlugIn() {
        m_plugInThread.Run(
            [&] { m_plugIn = std::make_unique<PlugIn>(m_plugInThread.Get(), m_library, Folder()); });
    }
    void OnPlugIn(const std::function<void(PlugIn&)>& fn) {
        m_plugInThread.Run([&] { fn(*m_plugIn); });
    }
    bool AskPlugIn(const std::function<bool(PlugIn&)>& fn) {
        bool out = false;
        m_plugInThread.Run([&] { out = fn(*m_plugIn); });
        return out;
    }

    VdiApi::Host::ChannelHost m_host{Folder(), VdiApi::Shared::c_dynamicChannelName, true};
    std::unique_ptr<Side> m_endpoint;
    Thread m_plugInThread;
    std::unique_ptr<PlugIn> m_plugIn;
};

// The client pauses with half a packet of the desktop side relayed: the endpoint side reads
// xrdp's byte stream as the plug-in hands it on, and the rest may come after the 1.2 s that
// a fragment may take where message boundaries are kept.
TEST_F(ThroughAPlugIn, APauseInsideAPacketTowardsTheEndpointSideEndsNoSession) {
    m_library.ClientArrives();
    m_desktop = std::make_unique<Side>("desktop", m_journal, m_log, MakeDesktop);
    StartPlugIn();
    ASSERT_TRUE(Within(m_journal, "endpoint Connected", 20s));
    ASSERT_TRUE(Within(m_journal, "desktop Connected", 20s));
    m_desktop->Send("before");
    ASSERT_TRUE(Within(m_journal, "endpoint recv before", 10s));
    const std::size_t ended = m_journal.With("endpoint Disconnected").size();

    OnPlugIn([](PlugIn& plugIn) { plugIn.CutNext(); });
    m_desktop->Send("after a pause");
    ASSERT_TRUE(Until([&] { return AskPlugIn([](PlugIn& plugIn) { return plugIn.Holds(); }); }, 10s));
    EXPECT_FALSE(Within(m_journal, "endpoint Disconnected", 2s, ended)) << "the session ended in the pause";
    OnPlugIn([](PlugIn& plugIn) { plugIn.Release(); });
    EXPECT_TRUE(Within(m_journal, "endpoint recv after a pause", 10s));
    EXPECT_EQ(m_journal.With("endpoint Disconnected").size(), ended);
    EXPECT_TRUE(m_journal.With("desktop Disconnected").empty());
}

// Five dynamic opens fail while the client still gets their channels, late, then one
// succeeds: the plug-in connects all six in order, the host's short queue full for a while.
// The endpoint side reaches the desktop side's channel within the bound, long before the
// desktop side would give that fresh channel up, and every stale one is closed.
TEST_F(ThroughAPlugIn, StaleChannelsInFrontOfTheLiveOneCostLessThanTheBound) {
    constexpr int c_stale = 5;
    VdiApi::Server::ServerSettings settings;
    settings.m_channelMode = "dynamic";
    VdiApi::Server::SetServerSettings(settings);
    m_library.ClientArrives();
    m_library.GiveUpDynamicOpens(c_stale);
    m_desktop = std::make_unique<Side>("desktop", m_journal, m_log, MakeDesktop);
    ASSERT_TRUE(Until([&] { return m_library.ClientChannelCount() >= c_stale + 1; }, 20s));

    StartPlugIn();
    EXPECT_TRUE(Within(m_journal, "endpoint Connected", c_linkBound)) << "the stale channels held the link up";
    EXPECT_TRUE(Within(m_journal, "desktop Connected", 10s));
    EXPECT_TRUE(AskPlugIn([](PlugIn& plugIn) { return plugIn.Connected(c_stale); }));
    EXPECT_TRUE(Until(
        [&] {
            return AskPlugIn([](PlugIn& plugIn) {
                for (int index = 0; index < c_stale; ++index) {
                    if (!plugIn.ClosedByTheHost(index)) return false;
                }
                return true;
            });
        },
        c_linkBound))
        << "a stale channel still waits at the host";
    EXPECT_FALSE(AskPlugIn([](PlugIn& plugIn) { return plugIn.ClosedByTheHost(c_stale); }));
    m_desktop->Send("hello");
    EXPECT_TRUE(Within(m_journal, "endpoint recv hello", 10s));
}

// The endpoint side took a connection that leads nowhere (a channel left by an open that
// the remoting stack gave up on) while the desktop side's waits behind it: it gives the
// stale one up and takes the next.
class EndpointSide : public VdiApiTesting::ChannelFixture {
protected:
    EndpointSide() { NoConfiguration(); }
};

TEST_F(EndpointSide, LeavesAStaleChannelForTheNextWaiting) {
    VdiApi::Server::SetRemotingProbe(std::make_unique<RemoteSession>());
    VdiApi::Host::ChannelHost host(Folder(), VdiApi::Shared::c_dynamicChannelName, true);
    Platform::UniqueFd stale(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    // However long the test's folder's path is.
    const Platform::UnixSocketAddress address(Folder(), VdiApi::Shared::c_dynamicChannelName);
    ASSERT_TRUE(address.Ok()) << address.Error();
    ASSERT_EQ(::connect(stale.Get(), address.Sockaddr(), address.Length()), 0);

    Testing::Journal journal;
    Side endpoint("endpoint", journal, m_log,
                  [&host](iCore::MsgThread& thread, ObLogV2::Log& log, MediaBridgeControl::IMbcTranspEvents& events) {
                      return VdiApi::Host::CreateMbcTransport(host, thread, log, events,
                                                              VdiApi::Shared::c_channelPacketSize);
                  });
    // The endpoint side has taken the stale one when the desktop side's comes.
    ASSERT_FALSE(ReceiveOne(stale.Get()).empty());
    Side desktop("desktop", journal, m_log, MakeDesktop);
    EXPECT_TRUE(Within(journal, "endpoint Connected", 30s)) << "the endpoint side stayed on the stale channel";
    EXPECT_TRUE(Within(journal, "desktop Connected", 10s));
    desktop.Send("hello");
    EXPECT_TRUE(Within(journal, "endpoint recv hello", 10s));
}

}  // namespace
