/*
 * Checks how the remoting state of a session is worked out, from raw facts to the description
 * handed to callers. A hand-filled probe supplies the facts, classification turns them into an
 * InitResult, and DescribeSession combines that with the settings and the mode into an optional
 * info, empty when the session is not served. The first tests build these inputs by hand with no
 * bridge; the fixture's tests put a stub bridge library in a temporary folder and lead detection
 * to it through an in-memory registry. Captured debug lines live in one vector for the whole
 * process, so a test that compares them clears it first.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ChannelFixture.h"
#include "Platform/AbortProcess.h"
#include "Platform/Registry.h"
#include "Utils/DebugLogFile.h"
#include "Utils/StringUtils.h"
#include "VdiApi/Server/ModeDetection.h"
#include "VdpShim/VdpShim.h"

namespace {

using namespace VdiApi::Server;

// The fields are public so that a test sets just the facts it is about; the others stay false or
// nullopt, which stands for a fact that is not known.
class FakeProbe : public IRemotingProbe {
public:
    bool IsRemoteSession() override { return m_remote; }
    std::optional<std::uint32_t> GlassSessionId() override { return m_glass; }
    std::optional<std::uint32_t> OwnSessionId() override { return m_own; }
    std::optional<std::uint16_t> ClientProtocol() override { return m_protocol; }
    std::string Manufacturer() override { return "Velorin Labs"; }

    bool m_remote = false;
    std::optional<std::uint32_t> m_glass;
    std::optional<std::uint32_t> m_own;
    std::optional<std::uint16_t> m_protocol;
};

// The early debug log's lines, kept for the test.
std::vector<std::string>& DebugLines() {
    static std::vector<std::string> lines;
    // The static initializer installs the redirect once, on the first call. Lines logged before
    // that call are not captured, so a test has to call DebugLines() before the code whose output
    // it compares. The inner lambda needs no capture because lines is static too.
    static const bool redirected = [] {
        Utils::DebugLogFile::SetRedirect([](const std::wstring& line) { lines.push_back(Utils::WideToUtf8(line)); });
        return true;
    }();
    static_cast<void>(redirected);
    return lines;
}

TEST(RemotingModeDetection, ClassifiesTheSession) {
    struct Case {
        bool m_dll;
        int m_view;
        bool m_remote;
        std::optional<std::uint32_t> m_glass;
        RemotingMode m_mode;
        std::string m_text;
    };
    // Without the bridge, Auto reads the probe: a remote session is Active, and a glass session 4
    // that differs from our own 1 is ActiveRemoteFx, while an equal or unknown one is NonActive.
    // Rdp forces Active on a local session and None forces NonActive on a remote one. With the
    // bridge, RDP stays NonActive even in mode Rdp, and the view value alone chooses the last
    // field.
    const std::vector<Case> cases = {
        {false, 0, true, std::nullopt, RemotingMode::Auto, "VmwareDll false; RDP Active; VMware Undef"},
        {false, 0, false, 4u, RemotingMode::Auto, "VmwareDll false; RDP ActiveRemoteFx; VMware Undef"},
        {false, 0, false, 1u, RemotingMode::Auto, "VmwareDll false; RDP NonActive; VMware Undef"},
        {false, 0, false, std::nullopt, RemotingMode::Auto, "VmwareDll false; RDP NonActive; VMware Undef"},
        {false, 0, false, std::nullopt, RemotingMode::Rdp, "VmwareDll false; RDP Active; VMware Undef"},
        {false, 0, true, std::nullopt, RemotingMode::None, "VmwareDll false; RDP NonActive; VMware Undef"},
        {true, 1, true, std::nullopt, RemotingMode::Auto, "VmwareDll true; RDP NonActive; VMware Active"},
        {true, 0, true, std::nullopt, RemotingMode::Rdp, "VmwareDll true; RDP NonActive; VMware NonActive"},
    };
    for (const Case& c : cases) {
        FakeProbe probe;
        probe.m_remote = c.m_remote;
        probe.m_glass = c.m_glass;
        probe.m_own = 1;
        EXPECT_EQ(ClassifySession(c.m_dll, c.m_view, probe, c.m_mode).ToString(), c.m_text);
    }
}

TEST(RemotingModeDetection, ARemoteDesktopSessionIsServedAsVmwareWithTheFlag) {
    DebugLines().clear();
    FakeProbe probe;
    const InitResult rdp{false, RdpState::Active, VmwareState::Undef};
    const InitResult remoteFx{false, RdpState::ActiveRemoteFx, VmwareState::Undef};
    // Both active states must give the same description, with default settings and an empty probe:
    // neither the flag nor a protocol number is needed here.
    for (const InitResult& init : {rdp, remoteFx}) {
        const auto info = DescribeSession(init, probe, {}, RemotingMode::Auto);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->ToString(), L"MS-RDP ver. 1.0 'MS RDP'");
        EXPECT_TRUE(info->m_isMsRdp);
    }
    // One line for each of the two DescribeSession calls, so the message is logged per call and
    // not once per process.
    EXPECT_EQ(DebugLines(), std::vector<std::string>(2, "MS RDP mode is enabled"));
}

TEST(RemotingModeDetection, WithoutTheBridgeOnlyRemoteDesktopIsServed) {
    struct Case {
        std::optional<std::uint16_t> m_protocol;
        bool m_enableRdpInVmware;
        RemotingMode m_mode;
        // Empty when no line at all may be logged, as with mode None.
        std::string m_debugLine;
    };
    // Without the bridge no session is a view session.
    const std::vector<Case> cases = {
        {0, false, RemotingMode::Auto, "VMware detection: manufacturer 'Velorin Labs', bInView false, proto '0'"},
        {std::nullopt, false, RemotingMode::Auto,
         "VMware detection: manufacturer 'Velorin Labs', bInView false, proto ''"},
        {2, false, RemotingMode::Auto, "VMware detection: manufacturer 'Velorin Labs', bInView false, proto '2'"},
        {2, true, RemotingMode::None, ""},
    };
    for (const Case& c : cases) {
        DebugLines().clear();
        FakeProbe probe;
        probe.m_protocol = c.m_protocol;
        ServerSettings settings;
        settings.m_enableRDPinVMware = c.m_enableRdpInVmware;
        EXPECT_FALSE(DescribeSession({false, RdpState::NonActive, VmwareState::Undef}, probe, settings, c.m_mode));
        EXPECT_EQ(DebugLines(), c.m_debugLine.empty() ? std::vector<std::string>{} : std::vector{c.m_debugLine});
    }
}

TEST(RemotingModeDetection, ProtocolNumbers) {
    // The numbers next to the known ones, the largest 16-bit value and a missing number all map to
    // Unknown; a missing number is not taken for 0, which is Console.
    const std::vector<std::pair<std::optional<std::uint16_t>, std::string>> cases = {
        {0, "Console"},  {1, "Unknown"},     {2, "RDP"},
        {3, "Unknown"},  {8, "PCoIP"},       {9, "Blast"},
        {10, "Unknown"}, {65535, "Unknown"}, {std::nullopt, "Unknown"},
    };
    for (const auto& [number, name] : cases) EXPECT_EQ(ProtocolName(ProtocolFromNumber(number)), name);
}

TEST(RemotingModeDetection, RemotingModeKey) {
    EXPECT_EQ(ParseRemotingMode(""), RemotingMode::Auto);
    EXPECT_EQ(ParseRemotingMode("auto"), RemotingMode::Auto);
    EXPECT_EQ(ParseRemotingMode("rdp"), RemotingMode::Rdp);
    EXPECT_EQ(ParseRemotingMode("none"), RemotingMode::None);
    // Matching is case-sensitive, and an unrecognised word gives nullopt instead of falling back
    // to Auto, so the caller can tell a bad key from a default.
    EXPECT_EQ(ParseRemotingMode("RDP"), std::nullopt);
    EXPECT_EQ(ParseRemotingMode("vmware"), std::nullopt);
}

TEST(LinuxRemotingProbe, LogindOrTheRemotingServersMarkerMakeARemoteSession) {
    Testing::TempDir sessions;
    sessions.WriteFile("7", "UID=1000\nREMOTE=1\nSERVICE=xrdp-sesman\n");
    sessions.WriteFile("8", "UID=1000\nREMOTE=0\n");
    struct Case {
        std::string m_session;
        std::map<std::string, std::string> m_environment;
        bool m_remote;
    };
    // Session 8 has REMOTE=0, yet the marker variable alone makes it remote. Session 9 has no
    // file, which counts as local and not as an error, and a display number like :10 proves
    // nothing by itself.
    const std::vector<Case> cases = {
        {"7", {}, true},
        {"8", {}, false},
        {"8", {{"XRDP_SESSION", "1"}}, true},
        {"9", {{"DISPLAY", ":10"}}, false},
    };
    for (const Case& c : cases) {
        const auto probe = MakeLinuxProbe({sessions.Path(), c.m_session, c.m_environment});
        EXPECT_EQ(probe->IsRemoteSession(), c.m_remote) << c.m_session;
        // The protocol is derived from the same decision: 2 (RDP) for a remote session, 0
        // (Console) otherwise.
        EXPECT_EQ(probe->ClientProtocol(), c.m_remote ? 2 : 0) << c.m_session;
        EXPECT_EQ(probe->GlassSessionId(), std::nullopt);
    }
}

// The stand-in bridge answers as a view session with its versions, protocol RDP, nested.
class BridgeDetection : public VdiApiTesting::ChannelFixture {
protected:
    BridgeDetection() {
        // Called for its side effect: the redirect must be in place before detection logs
        // anything.
        DebugLines();
        std::filesystem::create_directories(m_install / "x64");
        std::filesystem::copy_file(VDI_STUB_CHANNEL_LIBRARY, m_install / "x64" / "vdp_rdpvcbridge.so");
        auto registry = std::make_shared<Platform::RegistryMap>();
        // InstallPath names the folder above x64, so the library is looked up below it and the
        // copy made above has to sit at exactly that relative path.
        registry->SetValue(Platform::RegRoot::LocalMachine,
                           L"Software\\VMware, Inc.\\VMware VDM\\RemoteExperienceAgent", L"InstallPath",
                           Platform::RegValue::String(Utils::Utf8ToWide(m_install.Path().string())));
        m_registry = std::make_unique<Platform::ScopedRegistryBackend>(registry);
    }
    void SetViewSession(int value) {
        // Opening the same file again yields the instance already loaded, so the setter changes
        // the state that the shim's calls see. The handle is kept open, so a value set before
        // detection is still there when the shim loads the library.
        void* module = ::dlopen((m_install / "x64" / "vdp_rdpvcbridge.so").c_str(), RTLD_NOW);
        ASSERT_NE(module, nullptr);
        reinterpret_cast<void (*)(int)>(::dlsym(module, "StubSetViewSession"))(value);
    }

    Testing::TempDir m_install;
    std::unique_ptr<Platform::ScopedRegistryBackend> m_registry;
};

TEST_F(BridgeDetection, AViewSessionIsDescribedByTheBridge) {
    SetViewSession(1);
    DebugLines().clear();
    FakeProbe probe;
    // The settings are defaults: a view session is served without the RDP flag. The probe has no
    // protocol, so the '2' in the log line below comes from the bridge, and the version is the
    // local SDK's 2.4.1, not the remote 2.3.0.
    const auto info = DetectVdiInfo(probe, {});
    ASSERT_TRUE(info);
    EXPECT_EQ(info->m_mode, VdiCommon::VMware);
    EXPECT_EQ(info->m_version, L"2.4.1");
    EXPECT_FALSE(info->m_isMsRdp);
    EXPECT_EQ(info->m_description,
              L"Name: VMware\nSDK local version: 2.4.1\nSDK remote version: 2.3.0\nIs in view session: Yes\n"
              L"Current protocol: RDP\nRemote side is in nested session: Yes");
    EXPECT_EQ(DebugLines(),
              std::vector<std::string>{"VMware detection: manufacturer 'Velorin Labs', bInView true, proto '2'"});
}

TEST_F(BridgeDetection, NotAViewSessionIsServedOnlyWithRdpInVmware) {
    SetViewSession(0);
    FakeProbe probe;
    ServerSettings settings;
    settings.m_enableRDPinVMware = true;
    const InitResult init = VdpModeDetectionInit(probe, RemotingMode::Auto);
    EXPECT_EQ(init.ToString(), "VmwareDll true; RDP NonActive; VMware NonActive");
    // The same InitResult is described twice and only the settings differ, which pins the refusal
    // here and the success below on m_enableRDPinVMware.
    EXPECT_FALSE(DescribeSession(init, probe, {}, RemotingMode::Auto));
    const auto info = DescribeSession(init, probe, settings, RemotingMode::Auto);
    ASSERT_TRUE(info);
    EXPECT_NE(info->m_description.find(L"Is in view session: No\n"), std::wstring::npos);
}

TEST_F(BridgeDetection, GetVdiInfoDetectsOnceAndHandsOutCopies) {
    SetViewSession(1);
    DebugLines().clear();
    // The probe is handed over to the process-wide detection and has to be set before the first
    // GetVdiInfo call, which is the one that detects.
    SetRemotingProbe(std::make_unique<FakeProbe>());
    const auto first = GetVdiInfo();
    const auto second = GetVdiInfo();
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_EQ(first->ToString(), second->ToString());
    // A single logged line after two calls shows that the second was answered from the stored
    // result.
    EXPECT_EQ(DebugLines().size(), 1u);
}

// EXPECT_EXIT runs the block in a child process, so neither the exit nor the shim state it creates
// reaches the other tests. IsBridgeLoaded uses the shim first, and the detection after it must
// then end the process with the fatal code and the failed condition on stderr. The DeathTest
// suffix makes GoogleTest run this suite ahead of the others, before they have used the shim.
TEST(RemotingModeDetectionDeathTest, DetectionMustBeTheShimsFirstUser) {
    FakeProbe probe;
    EXPECT_EXIT(
        {
            static_cast<void>(VdpShim::IsBridgeLoaded());
            static_cast<void>(VdpModeDetectionInit(probe, RemotingMode::Auto));
        },
        testing::ExitedWithCode(Platform::c_fatalExitCode), "!g_rdpvcbridgeControl.m_contructed");
}

}  // namespace
