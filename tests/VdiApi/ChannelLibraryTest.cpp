#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ChannelFixture.h"
#include "Platform/LinuxImpl/DllLoader.h"
#include "Platform/Registry.h"
#include "Utils/StringUtils.h"
#include "VdiApi/Server/ChannelHandle.h"
#include "VdpShim/ChannelLibrary.h"
#include "VdpShim/VdpShim.h"

namespace {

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

    void* m_module;
};

class ShimSlots : public VdiApiTesting::ChannelFixture {
protected:
    // Reads, writes, a short write and the close of one opened channel.
    void UseTheChannel(const Stub& stub, const std::string& header) {
        auto handle = VdiApi::Server::CreateChannelHandle(m_log);
        ASSERT_TRUE(handle);
        EXPECT_TRUE(Logged("Info", "Dynamic channel 'ObVlDVCh' opened"));
        stub.QueueRead(header + "hello");
        EXPECT_EQ(Bytes(handle->ReadChannel().m_data), "hello");
        EXPECT_EQ(handle->SendPacket(Utils::ByteArray(std::string("abcde"))), VdiCommon::SendDataRes::Ok);
        EXPECT_EQ(stub.Written(), "abcde");
        stub.SetShortWrite(true);
        EXPECT_EQ(handle->SendPacket(Utils::ByteArray(std::string("fghij"))), VdiCommon::SendDataRes::Failed);
        EXPECT_TRUE(Logged("Warning", "SendPacket bytesWritten '4' != Size '5'"));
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
              "WTSVirtualChannelClose;");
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
    EXPECT_EQ(
        stub.Calls(),
        "VDP_VirtualChannelOpenEx;VDP_RegisterSessionNotification;VDP_VirtualChannelRead;"
        "VDP_VirtualChannelWrite;VDP_VirtualChannelWrite;VDP_UnRegisterSessionNotification;VDP_VirtualChannelClose;");
    for (const std::string& name : VdpShim::BridgeExportNames()) {
        const bool exported = ::dlsym(stub.m_module, name.c_str()) != nullptr;
        EXPECT_EQ(VdpShim::BridgeExport(name) != nullptr, exported) << name;
    }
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
