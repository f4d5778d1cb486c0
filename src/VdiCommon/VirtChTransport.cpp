// The low-level transport over a virtual channel: a poller on a message thread of its own
// (VirtChDriver.h) does every channel call; events and write results are posted back to
// the owner's thread.

#include <atomic>
#include <exception>
#include <memory>

#include "ESS/Assert.h"
#include "ObLogV2/ObLogNodeV2.h"
#include "Utils/StringUtils.h"
#include "VdiCommon/VdiServer.h"
#include "VdiCommon/VirtChDriver.h"
#include "iCore/MsgObject.h"
#include "iCore/ThreadRunnerFunc.h"

namespace VdiCommon {

namespace {

class VdiVirtualChannelImpl : public ILowLevelTransport, public IVirtChDriverToOwner, public iCore::MsgObject {
public:
    VdiVirtualChannelImpl(const VdiServerEnv& env, const ServerClock& clock)
        : iCore::MsgObject(env.m_thread, NotOwned),
          m_log(env.m_log, "VdiVirtChImpl", ObLogV2::CtorMode::Unique, ObLogV2::ChildrenDetach::Forbid),
          m_env(env),
          m_clock(clock) {}

    ~VdiVirtualChannelImpl() override {
        m_runner.reset();  // stops the driver's thread, which destroys the driver and closes the channel
        m_driver = nullptr;
    }

    void Start() override {
        ESS_ASSERT(!m_runner);
        iCore::ThreadRunnerFuncProfile profile(iCore::RunnerDestructor::Stop, "VdiSrvMsgThread");
        profile.m_priority = Platform::Thread::Priority::BelowNormal;
        m_runner = std::make_unique<iCore::ThreadRunnerFunc>(profile, [this](iCore::MsgThread& thread) {
            m_driver = new VirtChDriver(thread, *this, m_log, m_env.m_createHandleCallback, m_clock);
        });
    }

    void Send(const Utils::ByteArray& packet, const SendCompletion& completion) override {
        if (m_driver == nullptr) {
            ESS_CHECKED_CALL(completion, SendDataRes(SendDataRes::Failed));
            return;
        }
        VirtChDriver* driver = m_driver;
        driver->PostLambda([this, driver, packet, completion] {
            driver->Write(packet, [this, completion](const SendDataRes& res) {
                PostLambda([completion, res] { ESS_CHECKED_CALL(completion, res); });
            });
        });
    }

    void DropChannel() override {
        if (m_driver == nullptr) return;
        VirtChDriver* driver = m_driver;
        driver->PostLambda([driver] { driver->GiveUpChannel(); });
    }

private:
    void OnChannelState(bool connected, std::size_t maxPacketSize) override {
        PostLambda([this, connected, maxPacketSize] { m_env.m_events->OnTransportEvent(connected, maxPacketSize); });
    }

    // Counted until the owner has taken the bytes: the driver holds reading while too many
    // wait, so a busy owner slows the far side down instead of piling chunks up here.
    void OnChannelData(const Utils::ByteArray& data) override {
        m_unconsumed.fetch_add(data.Size());
        PostLambda([this, data] {
            m_env.m_events->OnDataRecv(data);
            Taken(data.Size());
        });
    }

    // The owner's hold, on the owner's thread; the driver asks for it before each read.
    void HoldReading(bool hold) override {
        m_ownerHold.store(hold);
        if (!hold) ResumeIfReadable();
    }

    bool HoldReading() override {
        if (Readable()) return false;
        m_readHeld.store(true);
        // The owner may have taken enough (or let go) before the flag was up, and then did
        // not resume.
        return !(Readable() && m_readHeld.exchange(false));
    }

    bool Readable() const { return !m_ownerHold.load() && m_unconsumed.load() <= VirtChDriver::c_maxUnconsumed; }

    void Taken(std::size_t bytes) {
        m_unconsumed.fetch_sub(bytes);
        ResumeIfReadable();
    }

    void ResumeIfReadable() {
        if (Readable() && m_readHeld.exchange(false) && m_driver != nullptr) {
            VirtChDriver* driver = m_driver;
            driver->PostLambda([driver] { driver->Resume(); });
        }
    }

    ObLogV2::Log m_log;
    const VdiServerEnv m_env;
    const ServerClock m_clock;
    std::unique_ptr<iCore::ThreadRunnerFunc> m_runner;
    VirtChDriver* m_driver = nullptr;  // the driver's thread owns it
    std::atomic<std::size_t> m_unconsumed{0};  // handed to the owner's thread, not yet taken
    std::atomic<bool> m_readHeld{false};        // the driver waits for Taken to resume it
    std::atomic<bool> m_ownerHold{false};       // the owner holds reading (HoldReading)
};

}  // namespace

std::unique_ptr<ILowLevelTransport> CreateVirtualChannelLLTransport(const VdiServerEnv& env) {
    return CreateVirtualChannelLLTransport(env, ServerClock());
}

std::unique_ptr<ILowLevelTransport> CreateVirtualChannelLLTransport(const VdiServerEnv& env, const ServerClock& clock) {
    env.AssertEmpty();
    if (!env.m_getVdiInfoCallback()) return nullptr;
    try {
        return std::make_unique<VdiVirtualChannelImpl>(env, clock);
    } catch (const std::exception& e) {
        env.m_log.Add(ObLogV2::StandardTags::Instance().error, L"Failed to init CitrixObVirtualChannelLLTransport: {}",
                      Utils::Utf8ToWide(e.what()));
        return nullptr;
    }
}

}  // namespace VdiCommon
