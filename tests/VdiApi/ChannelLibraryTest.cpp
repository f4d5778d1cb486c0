#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ChannelFixture.h"
#include "Platform/LinuxImpl/DllLoader.h"
#include "Platform/Registry.h"
#include "Platform/UniqueFd.h"
#include "Support/ProcessPerTest.h"
#include "Support/ScopedEnv.h"
#include "Utils/StringUtils.h"
#include "VdiApi/Server/ChannelHandle.h"
#include "VdiApi/Server/OpenBackoff.h"
#include "VdiApi/Server/ServerSettings.h"
#include "VdiApi/Server/XrdpClient.h"
#include "VdpShim/ChannelLibrary.h"
#include "VdpShim/VdpShim.h"

namespace {

// Each test in a process of its own also when the program runs whole: the channel library
// is chosen once per process, before the shim loads it.
const bool g_processPerTest = Testing::RunEachTestInAProcessOfItsOwn();

using VdiApiTesting::Bytes;

// The stand-in library's steering functions (the shim loaded the same file).
struct Stub {
    Stub() : m_module(::dlopen(VDI_STUB_CHANNEL_LIBRARY, RTLD_NOW | RTLD_LOCAL)) {}
    ~Stub() {
        if (m_module != nullptr) ::dlclose(m_module);
    }
    template <class Fn>
    Fn Get(const char* name) const {
        return reinterpret_cast<Fn>(::dlsym(m_module, name));
    }
    std::string Calls() const { return Get<const char* (*)()>("StubCalls")(); }
    void QueueRead(const std::string& data) const {
        Get<void (*)(const char*, std::uint32_t)>("StubQueueRead")(data.data(),
                                                                   static_cast<std::uint32_t>(data.size()));
    }
    std::string Written() const {
        std::uint32_t size = 0;
        const char* data = Get<const char* (*)(std::uint32_t*)>("StubWritten")(&size);
        return std::string(data, size);
    }
    void SetShortWrite(bool on) const { Get<void (*)(int)>("StubSetShortWrite")(on ? 1 : 0); }
    void SetFullWrites(int count) const { Get<void (*)(int)>("StubSetFullWrites")(count); }
    void SetWriteLimit(std::uint32_t limit) const { Get<void (*)(std::uint32_t)>("StubSetWriteLimit")(limit); }
    void SetOpenFails(bool on) const { Get<void (*)(int)>("StubSetOpenFails")(on ? 1 : 0); }
    void SetOpenFailsSilently(bool on) const { Get<void (*)(int)>("StubSetOpenFailsSilently")(on ? 1 : 0); }
    std::size_t CountCalls(const std::string& name) const {
        const std::string calls = Calls();
        std::size_t count = 0;
        for (std::size_t at = calls.find(name + ';'); at != std::string::npos; at = calls.find(name + ';', at + 1))
            ++count;
        return count;
    }

    void* m_module;
};

class ShimSlots : public VdiApiTesting::ChannelFixture {
protected:
    // Reads, writes, a short write (its rest follows with the next read) and the close of
    // one opened channel.
    void UseTheChannel(const Stub& stub, const std::string& header) {
        auto handle = VdiApi::Server::CreateChannelHandle(m_log);
        ASSERT_TRUE(handle);
        EXPECT_TRUE(Logged("Info", "Dynamic channel 'ObVlDVCh' opened"));
        stub.QueueRead(header + "hello");
        EXPECT_EQ(Bytes(handle->ReadChannel().m_data), "hello");
        EXPECT_EQ(handle->SendPacket(Utils::ByteArray(std::string("abcde"))), VdiCommon::SendDataRes::Ok);
        EXPECT_EQ(stub.Written(), "abcde");
        stub.SetShortWrite(true);
        EXPECT_EQ(handle->SendPacket(Utils::ByteArray(std::string("fghij"))), VdiCommon::SendDataRes::Ok);
        EXPECT_EQ(stub.Written(), "abcdefghi");
        EXPECT_EQ(handle->WaitingBytes(), 1u);
        EXPECT_EQ(handle->ReadChannel().m_status, VdiCommon::ReadChannelRes::Completed);
        EXPECT_EQ(stub.Written(), "abcdefghij");
    }
};

TEST_F(ShimSlots, AChannelLibraryServesTheTerminalServicesSide) {
    VdpShim::UseChannelLibrary(VDI_STUB_CHANNEL_LIBRARY);
    const Stub stub;
    // The library gives no channel header: the shim adds one that the handle drops again.
    UseTheChannel(stub, "");
    EXPECT_FALSE(VdpShim::IsBridgeLoaded());
    EXPECT_EQ(stub.Calls(),
              "WTSVirtualChannelOpenEx;WTSVirtualChannelRead;WTSVirtualChannelWrite;WTSVirtualChannelWrite;"
              "WTSVirtualChannelWrite;WTSVirtualChannelRead;WTSVirtualChannelClose;");
}

TEST_F(ShimSlots, TheBridgeTakesEveryOperationItExports) {
    Testing::TempDir install;
    std::filesystem::create_directories(install / "x64");
    std::filesystem::copy_file(VDI_STUB_CHANNEL_LIBRARY, install / "x64" / "vdp_rdpvcbridge.so");
    auto registry = std::make_shared<Platform::RegistryMap>();
    registry->SetValue(Platform::RegRoot::LocalMachine, L"Software\\VMware, Inc.\\VMware VDM\\RemoteExperienceAgent",
                       L"InstallPath", Platform::RegValue::String(Utils::Utf8ToWide(install.Path().string())));
    const Platform::ScopedRegistryBackend scoped(registry);

    ASSERT_TRUE(VdpShim::IsBridgeLoaded());
    Stub stub;
    stub.m_module = ::dlopen((install / "x64" / "vdp_rdpvcbridge.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(stub.m_module, nullptr);
    // The platform's header comes with the bridge's dynamic reads.
    UseTheChannel(stub, std::string("\x05\0\0\0\x03\0\0\0", 8));
    EXPECT_EQ(stub.Calls(),
              "VDP_VirtualChannelOpenEx;VDP_RegisterSessionNotification;VDP_VirtualChannelRead;"
              "VDP_VirtualChannelWrite;VDP_VirtualChannelWrite;VDP_VirtualChannelWrite;VDP_VirtualChannelRead;"
              "VDP_UnRegisterSessionNotification;VDP_VirtualChannelClose;");
    for (const std::string& name : VdpShim::BridgeExportNames()) {
        const bool exported = ::dlsym(stub.m_module, name.c_str()) != nullptr;
        EXPECT_EQ(VdpShim::BridgeExport(name) != nullptr, exported) << name;
    }
}

// xrdp's write answers success with nothing written while its socket is full ("try again"),
// and a byte stream may take a part of a packet: whatever the channel takes and when, the
// far side gets every byte once, in the order sent.
TEST_F(ShimSlots, AFullChannelLosesNothingAndKeepsTheOrder) {
    VdpShim::UseChannelLibrary(VDI_STUB_CHANNEL_LIBRARY);
    const Stub stub;
    auto handle = VdiApi::Server::CreateChannelHandle(m_log);
    ASSERT_TRUE(handle);
    struct Case {
        std::string m_name;
        int m_fullWrites;
        std::uint32_t m_writeLimit;
    };
    const std::vector<Case> cases = {
        {"full for a while", 25, 0},
        {"a few bytes a write", 0, 7},
        {"full, then a few bytes a write", 10, 300},
    };
    std::string expected = stub.Written();
    int packetNumber = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_name);
        stub.SetFullWrites(c.m_fullWrites);
        stub.SetWriteLimit(c.m_writeLimit);
        for (int i = 0; i < 20; ++i, ++packetNumber) {
            const std::string packet = "<packet " + std::to_string(packetNumber) + std::string(1500, '.') + ">";
            expected += packet;
            ASSERT_EQ(handle->SendPacket(Utils::ByteArray(packet)), VdiCommon::SendDataRes::Ok) << i;
        }
        // Each read writes what waits until the channel is full again.
        for (int reads = 0; reads < 10000 && handle->WaitingBytes() > 0; ++reads) {
            ASSERT_EQ(handle->ReadChannel().m_status, VdiCommon::ReadChannelRes::Completed);
        }
        EXPECT_EQ(handle->WaitingBytes(), 0u);
        EXPECT_EQ(stub.Written(), expected);
    }
    EXPECT_EQ(CountLogged("Warning", "SendPacket"), 0u);
}

// Without the client's plug-in every open fails; each asks the client again, so the tries
// are spaced out more and more, up to a few seconds, and one that succeeds starts over.
TEST_F(ShimSlots, FailingOpensThroughALibraryBackOff) {
    VdpShim::UseChannelLibrary(VDI_STUB_CHANNEL_LIBRARY);
    const Stub stub;
    stub.SetOpenFails(true);
    std::chrono::steady_clock::time_point now{};
    VdiApi::Server::OpenBackoff backoff([&] { return now; });
    const VdiApi::Server::ChannelModes modes = VdiApi::Server::ParseChannelModes("");
    // The driver's 50 ms tick for 10 s: the times an open went out.
    std::vector<int> tries;
    for (int ms = 0; ms <= 10000; ms += 50) {
        now = std::chrono::steady_clock::time_point{} + std::chrono::milliseconds(ms);
        const std::size_t before = stub.CountCalls("WTSVirtualChannelOpenEx");
        EXPECT_FALSE(VdiApi::Server::CreateChannelHandle(m_log, modes, backoff));
        if (stub.CountCalls("WTSVirtualChannelOpenEx") != before) tries.push_back(ms);
    }
    EXPECT_EQ(tries, (std::vector<int>{0, 100, 300, 700, 1500, 3100, 6300, 9500}));
    EXPECT_EQ(CountLogged("Warning", "Cannot open handle"), 1u);

    stub.SetOpenFails(false);
    now += VdiApi::Server::OpenBackoff::c_maxDelay;
    EXPECT_TRUE(VdiApi::Server::CreateChannelHandle(m_log, modes, backoff));
    EXPECT_EQ(backoff.Delay().count(), 0);
    stub.SetOpenFails(true);
    EXPECT_FALSE(VdiApi::Server::CreateChannelHandle(m_log, modes, backoff));
    EXPECT_EQ(backoff.Delay(), VdiApi::Server::OpenBackoff::c_firstDelay);
}

// A dynamic open the library gave up while it waited for the client's answer may leave a
// channel open at the client until the process ends: after the most of those, dynamic opens
// stop, said in one Warning. Opens that fail sooner (no plug-in at the client) never stop.
TEST_F(ShimSlots, LateFailingDynamicOpensStopAtTheirMost) {
    using VdiApi::Server::OpenBackoff;
    VdpShim::UseChannelLibrary(VDI_STUB_CHANNEL_LIBRARY);
    const Stub stub;
    stub.SetOpenFails(true);
    const VdiApi::Server::ChannelModes modes = VdiApi::Server::ParseChannelModes("dynamic");
    const int tries = 2 * OpenBackoff::c_mostLateOpens;
    struct Case {
        const char* name;
        std::chrono::milliseconds perOpen;  // what each open takes
        int opens;
        std::size_t warnings;
    };
    const Case cases[] = {
        {"answered late", std::chrono::milliseconds(500), OpenBackoff::c_mostLateOpens, 1},
        {"refused at once", std::chrono::milliseconds(0), tries, 0},
        {"failed just before the wait's end", OpenBackoff::c_lateOpen - std::chrono::milliseconds(1), tries, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = stub.CountCalls("WTSVirtualChannelOpenEx");
        const std::size_t warningsBefore = CountLogged("Warning", "Dynamic channel opens stop");
        std::chrono::steady_clock::time_point now{};
        const auto opens = [&] { return static_cast<int>(stub.CountCalls("WTSVirtualChannelOpenEx") - before); };
        // The backoff's clock moves on by perOpen with each open.
        OpenBackoff backoff([&] { return now + c.perOpen * opens(); });
        for (int i = 0; i < tries; ++i) {
            now += OpenBackoff::c_maxDelay;
            EXPECT_FALSE(VdiApi::Server::CreateChannelHandle(m_log, modes, backoff));
        }
        EXPECT_EQ(opens(), c.opens);
        EXPECT_EQ(CountLogged("Warning", "Dynamic channel opens stop") - warningsBefore, c.warnings);
    }
    EXPECT_TRUE(Logged("Warning", "Dynamic channel opens stop: 32 were given up while the client's answer was "
                                  "awaited, and each may leave a channel open at the client and at the remoting "
                                  "stack until this process ends or the client goes; the static channel is still "
                                  "tried, and dynamic opens go out again once a channel opens or the session's "
                                  "client changes"));
}

// The channel server of an xrdp session as its client connections reach it: xrdp's process
// for each one connects to <folder>/xrdp_chansrv_socket_<display> and stays connected while
// that client does.
class FakeChansrv {
public:
    FakeChansrv(const std::filesystem::path& folder, int display)
        : m_path((folder / ("xrdp_chansrv_socket_" + std::to_string(display))).string()) {
        m_listener.Reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const sockaddr_un addr = Address();
        EXPECT_EQ(::bind(m_listener.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(m_listener.Get(), 4), 0);
    }
    void ClientConnects() {
        m_xrdpEnd.Reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const sockaddr_un addr = Address();
        ASSERT_EQ(::connect(m_xrdpEnd.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
        m_chansrvEnd.Reset(::accept4(m_listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        ASSERT_TRUE(m_chansrvEnd.Valid());
    }
    void ClientGoes() {
        m_xrdpEnd.Reset();
        m_chansrvEnd.Reset();
    }

private:
    sockaddr_un Address() const {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        EXPECT_LT(m_path.size(), sizeof addr.sun_path);
        m_path.copy(addr.sun_path, sizeof addr.sun_path - 1);
        return addr;
    }

    std::string m_path;
    Platform::UniqueFd m_listener;
    Platform::UniqueFd m_xrdpEnd;
    Platform::UniqueFd m_chansrvEnd;
};

// The late opens that stopped dynamic opens were the client's that was there: once another
// client connection reaches the session, its channel opens as soon as the backoff allows.
// Meanwhile the application hears why no channel comes.
TEST_F(ShimSlots, LateOpensStopDynamicOpensOnlyWhileTheirClientStays) {
    using VdiApi::Server::OpenBackoff;
    VdpShim::UseChannelLibrary(VDI_STUB_CHANNEL_LIBRARY);
    const Stub stub;
    const Testing::ScopedEnv display("DISPLAY", ":77");
    const Testing::ScopedEnv sockets("XRDP_SOCKET_PATH", m_runtime.Path().string());
    FakeChansrv chansrv(m_runtime.Path(), 77);
    ASSERT_NO_FATAL_FAILURE(chansrv.ClientConnects());
    const VdiApi::Server::ChannelModes modes = VdiApi::Server::ParseChannelModes("dynamic");
    const auto opens = [&] { return static_cast<int>(stub.CountCalls("WTSVirtualChannelOpenEx")); };
    // Each open takes 500 ms by the backoff's clock, past the most a client may take.
    std::chrono::steady_clock::time_point now{};
    OpenBackoff backoff([&] { return now + std::chrono::milliseconds(500) * opens(); });
    stub.SetOpenFails(true);
    for (int i = 0; i < 2 * OpenBackoff::c_mostLateOpens; ++i) {
        now += OpenBackoff::c_maxDelay;
        EXPECT_FALSE(VdiApi::Server::CreateChannelHandle(m_log, modes, backoff));
    }
    ASSERT_EQ(opens(), OpenBackoff::c_mostLateOpens);
    EXPECT_NE(VdiApi::Server::DynamicOpensStoppedNote().find(L"dynamic channel opens have stopped"),
              std::wstring::npos);

    // The driver's 50 ms ticks: the time from the client's change to the channel.
    const auto ticksUntilOpen = [&](int mostMs) -> std::optional<int> {
        for (int ms = 0; ms <= mostMs; ms += 50) {
            now += std::chrono::milliseconds(50);
            if (VdiApi::Server::CreateChannelHandle(m_log, modes, backoff)) return ms;
        }
        return std::nullopt;
    };
    // A client that reconnects to the session is another connection.
    chansrv.ClientGoes();
    ASSERT_NO_FATAL_FAILURE(chansrv.ClientConnects());
    stub.SetOpenFails(false);
    const std::optional<int> openedAfter = ticksUntilOpen(2 * OpenBackoff::c_maxDelay.count());
    ASSERT_TRUE(openedAfter);
    EXPECT_LE(*openedAfter, OpenBackoff::c_maxDelay.count());
    EXPECT_TRUE(Logged("Info", "Dynamic channel 'ObVlDVCh' opened"));
    EXPECT_TRUE(VdiApi::Server::DynamicOpensStoppedNote().empty());
}

// A WTS-style library's open that fails without setting errno (xrdp's finds its session
// through DISPLAY) is not logged with whatever errno held before: it says that DISPLAY is
// unset when it is, and that there is no reason otherwise.
TEST_F(ShimSlots, AnOpenFailingWithoutAReasonSaysWhenDisplayIsUnset) {
    VdpShim::UseChannelLibrary(VDI_STUB_CHANNEL_LIBRARY);
    const Stub stub;
    stub.SetOpenFailsSilently(true);
    const VdiApi::Server::ChannelModes modes = VdiApi::Server::ParseChannelModes("");
    {
        const Testing::ScopedEnv display("DISPLAY", std::nullopt);
        VdiApi::Server::OpenBackoff backoff;
        errno = ENOENT;  // left by something else
        EXPECT_FALSE(VdiApi::Server::CreateChannelHandle(m_log, modes, backoff));
        EXPECT_TRUE(Logged("Warning",
                           "Cannot open handle, code: 0, msg: DISPLAY is unset: the channel library finds "
                           "the session's channel server through it"));
    }
    const Testing::ScopedEnv display("DISPLAY", ":10.0");
    errno = ENOENT;
    EXPECT_EQ(VdpShim::VirtualChannelOpenEx(VdpShim::c_currentSession, "ObVlDVCh", 0), nullptr);
    EXPECT_EQ(VdpShim::LastOpenError().ToString(), L"code: 0, msg: the channel open failed without a reason");
    // A reason the library gives is told as it is.
    stub.SetOpenFails(true);
    EXPECT_EQ(VdpShim::VirtualChannelOpenEx(VdpShim::c_currentSession, "ObVlDVCh", 0), nullptr);
    EXPECT_EQ(VdpShim::LastOpenError().m_code, static_cast<std::uint32_t>(ENOENT));
    EXPECT_EQ(CountLogged("Warning", "code: 2"), 0u);
}

// xrdp's own library, without DISPLAY: the same line.
TEST_F(ShimSlots, XrdpsLibraryWithoutDisplaySaysSo) {
    const std::filesystem::path folder = VDI_XRDP_API_FOLDER;
    const std::filesystem::path api = folder / "libxrdpapi.so.0";
    if (!std::filesystem::exists(api)) {
        GTEST_SKIP() << "no " << api << ": setup unpacks Debian's xrdp package there (test-only)";
    }
    Win32::DllLoader common;
    ASSERT_TRUE(common.Load(Utils::Utf8ToWide((folder / "libcommon.so.0").string()), 0));
    VdpShim::UseChannelLibrary(api.string());
    const Testing::ScopedEnv display("DISPLAY", std::nullopt);
    VdiApi::Server::OpenBackoff backoff;
    errno = ENOENT;
    EXPECT_FALSE(VdiApi::Server::CreateChannelHandle(m_log, VdiApi::Server::ParseChannelModes(""), backoff));
    EXPECT_TRUE(Logged("Warning", "Cannot open handle, code: 0, msg: DISPLAY is unset"));
}

TEST(OpenBackoff, DoublesUpToTheMostAndStartsOverOnSuccess) {
    std::chrono::steady_clock::time_point now{};
    VdiApi::Server::OpenBackoff backoff([&] { return now; });
    EXPECT_TRUE(backoff.Due());
    const std::vector<int> delays = {100, 200, 400, 800, 1600, 3200, 3200};
    for (const int delay : delays) {
        SCOPED_TRACE(delay);
        backoff.Failed();
        EXPECT_EQ(backoff.Delay().count(), delay);
        now += std::chrono::milliseconds(delay - 1);
        EXPECT_FALSE(backoff.Due());
        now += std::chrono::milliseconds(1);
        EXPECT_TRUE(backoff.Due());
    }
    backoff.Succeeded();
    EXPECT_TRUE(backoff.Due());
    backoff.Failed();
    EXPECT_EQ(backoff.Delay().count(), 100);
}

// The late count is the client's: it starts again when a channel opens, and when the session's
// client is another than the one of its last late open; a source that knows no client (not
// an xrdp session) changes nothing.
TEST(OpenBackoff, TheLateCountStartsAgainWithAnotherClientOrAnOpenChannel) {
    using VdiApi::Server::OpenBackoff;
    using Client = std::optional<std::uint64_t>;
    struct Case {
        const char* name;
        Client counted;  // the client while the late opens failed
        Client now;
        bool success;    // a channel opened instead
        int left;        // the late opens still counted
    };
    const int most = OpenBackoff::c_mostLateOpens;
    const Case cases[] = {
        {"the same client", 7, 7, false, most},
        {"another client", 7, 8, false, 0},
        {"no client any more", 7, std::nullopt, false, 0},
        {"a client after none", std::nullopt, 8, false, 0},
        {"no client known, ever", std::nullopt, std::nullopt, false, most},
        {"a channel opened", 7, 7, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Client client = c.counted;
        int asked = 0;
        OpenBackoff backoff({}, [&] {
            ++asked;
            return client;
        });
        EXPECT_FALSE(backoff.ClientChanged());
        EXPECT_EQ(asked, 0);  // nothing counted: the source is not asked
        for (int i = 0; i < most; ++i) static_cast<void>(backoff.DynamicOpenFailed(OpenBackoff::c_lateOpen));
        EXPECT_FALSE(backoff.DynamicOpensAllowed());
        client = c.now;
        if (c.success) backoff.Succeeded();
        EXPECT_EQ(backoff.ClientChanged(), !c.success && c.left == 0);
        EXPECT_EQ(backoff.LateOpens(), c.left);
        EXPECT_EQ(backoff.DynamicOpensAllowed(), c.left < most);
    }
}

// chansrv's end of xrdp's connection, as the kernel's table of local sockets lists it.
TEST(XrdpClient, TheConnectedEndOfTheFirstPathNamesTheClient) {
    const std::string table =
        "Num       RefCount Protocol Flags    Type St Inode Path\n"
        "0000000000000000: 00000002 00000000 00010000 0001 01 100 /run/xrdp/sockdir/xrdp_chansrv_socket_10\n"
        "0000000000000000: 00000003 00000000 00000000 0001 03 205 /run/xrdp/sockdir/xrdp_chansrv_socket_10\n"
        "0000000000000000: 00000003 00000000 00000000 0001 03 230 /run/xrdp/sockdir/xrdp_chansrv_socket_10\n"
        "0000000000000000: 00000003 00000000 00000000 0001 03 240 /run/xrdp/sockdir/xrdp_chansrv_socket_11\n"
        "0000000000000000: 00000003 00000000 00000000 0001 03 250 /tmp/.xrdp/xrdp_chansrv_socket_10\n"
        "0000000000000000: 00000003 00000000 00000000 0001 03 260\n"
        "a line that is not one\n";
    struct Case {
        const char* name;
        std::vector<std::string> paths;
        std::optional<std::uint64_t> client;
    };
    const Case cases[] = {
        {"the newest connected one", {"/run/xrdp/sockdir/xrdp_chansrv_socket_10"}, 230},
        {"the first path that has one", {"/own/xrdp_chansrv_socket_10", "/tmp/.xrdp/xrdp_chansrv_socket_10",
                                         "/run/xrdp/sockdir/xrdp_chansrv_socket_10"}, 250},
        {"listening only", {"/run/xrdp/sockdir/xrdp_chansrv_socket_12"}, std::nullopt},
        {"no path", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::istringstream in(table);
        EXPECT_EQ(VdiApi::Server::XrdpClientConnection(in, c.paths), c.client);
    }
}

TEST(XrdpClient, ChansrvIsLookedForByTheDisplaysNumber) {
    struct Case {
        std::optional<std::string> display;
        std::optional<std::string> socketPath;
        std::vector<std::string> paths;
    };
    const std::vector<std::string> ten = {"/run/xrdp/sockdir/xrdp_chansrv_socket_10",
                                          "/tmp/.xrdp/xrdp_chansrv_socket_10"};
    const Case cases[] = {
        {":10.0", std::nullopt, ten},
        {":10", "relative/folder", ten},
        {":10", "/own", {"/own/xrdp_chansrv_socket_10", ten[0], ten[1]}},
        {"host:10.0", std::nullopt, {}},
        {":x", std::nullopt, {}},
        {std::nullopt, "/own", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.display.value_or("(unset)"));
        const Testing::ScopedEnv display("DISPLAY", c.display);
        const Testing::ScopedEnv socketPath("XRDP_SOCKET_PATH", c.socketPath);
        EXPECT_EQ(VdiApi::Server::XrdpChansrvSocketPaths(), c.paths);
    }
}

TEST(OpenBackoff, TheFirstFailureIsNewsWhateverItsCodeThenEachChange) {
    VdiApi::Server::OpenBackoff backoff;
    const std::vector<std::uint32_t> codes = {0, 0, 2, 2, 0};
    std::vector<bool> news;
    for (const std::uint32_t code : codes) news.push_back(backoff.NewFailureCode(code));
    EXPECT_EQ(news, (std::vector<bool>{true, false, true, false, true}));
}

TEST(ShimBridge, IsNeverLoadedFromARelativeFolder) {
    auto registry = std::make_shared<Platform::RegistryMap>();
    registry->SetValue(Platform::RegRoot::LocalMachine, L"Software\\VMware, Inc.\\VMware VDM\\RemoteExperienceAgent",
                       L"InstallPath", Platform::RegValue::String(L"."));
    const Platform::ScopedRegistryBackend scoped(registry);
    EXPECT_FALSE(VdpShim::IsBridgeLoaded());
    EXPECT_EQ(VdpShim::BridgeLibraryPath(L"."), "");
    EXPECT_EQ(VdpShim::BridgeLibraryPath(L"/opt/vmware"), "/opt/vmware/x64/vdp_rdpvcbridge.so");
    EXPECT_EQ(VdpShim::IsViewSession(VdpShim::c_currentSession), 0);
}

std::string Refusal(const std::string& path) {
    try {
        VdpShim::ChannelLibrary library(path);
    } catch (const VdpShim::ChannelLibraryError& e) {
        return Utils::WideToUtf8(e.Text());
    }
    return "loaded";
}

TEST(ChannelLibrary, RefusesWhatCannotBeTrusted) {
    Testing::TempDir dir;
    const std::filesystem::path open = dir / "open.so";
    std::filesystem::copy_file(VDI_STUB_CHANNEL_LIBRARY, open);
    ASSERT_EQ(::chmod(open.c_str(), 0666), 0);
    struct Case {
        std::string m_path;
        std::string m_reason;
    };
    const std::vector<Case> cases = {
        {"libxrdpapi.so.0", "not an absolute path"},
        {(dir / "missing.so").string(), "code: 2,"},
        {dir.Path().string(), "not a regular file"},
        {open.string(), "others than its owner can write it"},
        {(dir / "text.so").string(), "cannot be loaded: "},
        {"/lib/x86_64-linux-gnu/libc.so.6", "has no symbol WTSVirtualChannelOpenEx"},
    };
    dir.WriteFile("text.so", "no library");
    for (const Case& c : cases) {
        const std::string text = Refusal(c.m_path);
        EXPECT_NE(text.find("ChannelLibrary '" + c.m_path + "': "), std::string::npos) << text;
        EXPECT_NE(text.find(c.m_reason), std::string::npos) << text;
    }
    EXPECT_EQ(Refusal(VDI_STUB_CHANNEL_LIBRARY), "loaded");
}

// Debian's xrdp ships a WTS-style library without a header: every channel function it
// exports binds, and our shim's required ones are among them.
TEST(ChannelLibrary, BindsTheSymbolsOfXrdpsLibrary) {
    const std::filesystem::path folder = VDI_XRDP_API_FOLDER;
    const std::filesystem::path api = folder / "libxrdpapi.so.0";
    if (!std::filesystem::exists(api)) {
        GTEST_SKIP() << "no " << api << ": setup unpacks Debian's xrdp package there (test-only)";
    }
    // Its runpath names the installed folder: its own helper library goes first, by path.
    Win32::DllLoader common;
    ASSERT_TRUE(common.Load(Utils::Utf8ToWide((folder / "libcommon.so.0").string()), 0));
    const VdpShim::ChannelLibrary library(api.string());
    const std::vector<std::string> exported = {
        "WTSVirtualChannelOpenEx", "WTSVirtualChannelOpen",  "WTSVirtualChannelRead", "WTSVirtualChannelWrite",
        "WTSVirtualChannelClose",  "WTSVirtualChannelQuery", "WTSFreeMemory",
    };
    for (const std::string& name : exported) EXPECT_NE(library.Address(name), nullptr) << name;
    const VdpShim::ChannelFunctions functions = library.Functions();
    EXPECT_NE(functions.m_openEx, nullptr);
    EXPECT_NE(functions.m_read, nullptr);
    EXPECT_NE(functions.m_write, nullptr);
    EXPECT_NE(functions.m_close, nullptr);
    EXPECT_NE(functions.m_freeMemory, nullptr);
    EXPECT_TRUE(functions.m_addDynamicHeader);
}

}  // namespace
