/*
 * Opens a virtual channel through the shim, dynamic first with the static one as fallback, and
 * wraps it in a handle that a single thread reads, writes and closes. An open readies the thread's
 * message queue, gets a channel, registers the thread for session changes and only then builds the
 * handle. A read first pushes out waiting writes, so a broken write path shows up as a closed
 * channel, and an empty read is where session messages are noticed. What opens remember between
 * tries is kept per thread, apart from one process-wide flag behind the note for the application.
 */
#include "VdiApi/Server/ChannelHandle.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include <boost/core/noncopyable.hpp>

#include "ESS/Assert.h"
#include "ObLogV2/FailureRun.h"
#include "ObLogV2/ObLogNodeV2.h"
#include "ObLogV2/ObLogRootV2.h"
#include "Platform/LinuxImpl/ThreadMessageQueue.h"
#include "Utils/CurrentModule.h"
#include "Utils/ThreadContextChecker.h"
#include "VdiApi/Server/OpenBackoff.h"
#include "VdiApi/Server/ServerSettings.h"
#include "VdiApi/Shared/ArrCopy.h"
#include "VdiApi/Shared/ChannelNames.h"
#include "VdiApi/Shared/QueuedWriter.h"
#include "VdpShim/VdpShim.h"

namespace VdiApi::Server {

namespace {

using Shared::c_channelBufferSize;

// Reads the thread's current error, so it has to run before another call can replace that error.
std::wstring LastErrorText() { return ObSharedUtils::LastErrorInfo::Current().ToString(); }

// Session changes arrive in the message queue of the thread that registered for them, so
// the "callback window" is that queue, one per thread that opens channels.
struct CallbackWindow {
    std::uint32_t m_receiver = 0;  // the owning thread's id
};
thread_local std::optional<CallbackWindow> g_clbckWnd;
// Set once the queue could not be made; from then on Open returns null on this thread without
// trying again.
thread_local bool g_initFailed = false;

// Serves the CreateChannelHandle overloads that take no backoff, so each thread spaces its own
// opens and counts its own late ones.
thread_local OpenBackoff g_openBackoff;
// Whether the last open tried through a library found dynamic opens stopped (any thread's).
std::atomic<bool> g_dynamicOpensStopped{false};

// Reports failure through the two thread-local variables: g_clbckWnd stays empty and g_initFailed
// is set. The window is assigned only after the queue exists, so a filled g_clbckWnd means that
// session messages can be received here.
void InitCallbackWindow(ObLogV2::Log& log) {
    ESS_ASSERT(!g_initFailed);
    try {
        Win32::EnsureThreadMessageQueue();
        g_clbckWnd = CallbackWindow{static_cast<std::uint32_t>(::gettid())};
    } catch (const ESS::Exception& e) {
        log.Add(ObLogV2::TagError(), L"Cannot initiate callback window: {}", L"RegisterMsgWnd failed, err " + e.Text());
        g_initFailed = true;
    }
}

// A null handle is a no-op, which lets OpenChannelRes call this for an empty or moved-from result.
// It writes to the root log because the owners that call it may have no log of their own.
void CloseChannel(VdpShim::ChannelHandle handle) {
    if (handle == nullptr) return;
    const int result = VdpShim::VirtualChannelClose(handle);
    ObLog::Root().Add(ObLogV2::TagInfo(), L"WTSVirtualChannelClose {}",
                      result == 1 ? std::wstring(L"success") : L"failed, err: " + LastErrorText());
}

// Sole owner of a freshly opened channel: whatever way an open is abandoned, the destructor closes
// it. A null m_handle means that nothing was opened, and then the name and the dynamic flag carry
// no meaning.
struct OpenChannelRes : boost::noncopyable {
    OpenChannelRes() = default;
    OpenChannelRes(VdpShim::ChannelHandle handle, std::string name, bool isDynamic)
        : m_handle(handle), m_name(std::move(name)), m_isDynamic(isDynamic) {}
    OpenChannelRes(OpenChannelRes&& other) noexcept
        : m_handle(other.m_handle), m_name(std::move(other.m_name)), m_isDynamic(other.m_isDynamic) {
        // Without this the moved-from object would close the channel its new owner is using.
        other.m_handle = nullptr;
    }
    OpenChannelRes& operator=(OpenChannelRes&& other) noexcept {
        if (this != &other) {
            // The channel held so far is closed before the new one is taken over. In Open this
            // runs on a result that is still empty, so nothing is closed there.
            CloseChannel(m_handle);
            m_handle = other.m_handle;
            other.m_handle = nullptr;
            m_name = std::move(other.m_name);
            m_isDynamic = other.m_isDynamic;
        }
        return *this;
    }
    ~OpenChannelRes() { CloseChannel(m_handle); }

    // Hands the channel over without closing it; the caller must close it from now on. The name
    // and the dynamic flag stay readable.
    VdpShim::ChannelHandle Release() {
        VdpShim::ChannelHandle handle = m_handle;
        m_handle = nullptr;
        return handle;
    }

    VdpShim::ChannelHandle m_handle = nullptr;
    std::string m_name;
    bool m_isDynamic = false;
};

// An open channel bound to the thread that made it: reading, sending, flushing and destruction all
// assert that thread. It owns m_channelHandle from construction until its destructor closes it.
class ChannelHandle : public VdiCommon::IChannelHandle, boost::noncopyable {
public:
    ChannelHandle(ObLogV2::Log& log, OpenChannelRes res)
        : m_log(log, "ChannelHandle", ObLogV2::CtorMode::Generator, ObLogV2::ChildrenDetach::Forbid),
          m_isDynamic(res.m_isDynamic),
          m_channelHandle(res.Release()),
          m_dataBuff(c_channelBufferSize),
          m_packetTag("packet", 16),
          m_writer([this](const Utils::ByteArray& packet) { return WriteOnce(packet); }) {
        // Open passes only results that hold a channel; an empty one is a programming error.
        ESS_ASSERT(m_channelHandle);
    }

    ~ChannelHandle() override {
        // The receiver comes from the destroying thread's own variable, so it matches the
        // registration made in Open only on the thread that opened the channel, which the next
        // check asserts.
        if (g_clbckWnd) static_cast<void>(VdpShim::UnRegisterSessionNotification(g_clbckWnd->m_receiver));
        m_threadChecker.Assert();
        CloseChannel(m_channelHandle);
    }

    // spaced: the opens go through a loaded library, whose late dynamic opens backoff counts.
    static std::unique_ptr<VdiCommon::IChannelHandle> Open(ObLogV2::Log& log, const ChannelModes& modes,
                                                           OpenBackoff& backoff, bool spaced);

    std::size_t GetBufferSize() override { return c_channelBufferSize; }

    // Polls once with a time-out of 0. Closed means a failed flush, a failed read or a session
    // that ended; Completed with no bytes just means that nothing has arrived yet.
    VdiCommon::ReadChannelRes ReadChannel() override {
        m_threadChecker.Assert();
        ESS_ASSERT(!m_dataBuff.IsNull());
        // Waiting packets go out first, so a caller that only polls still drains the queue.
        if (!FlushWrites()) return {VdiCommon::ReadChannelRes::Closed, Utils::ByteArray()};
        // An earlier empty read left the buffer cut down to nothing, so it is brought back to full
        // size before the shim writes into it.
        m_dataBuff.Resize(c_channelBufferSize);
        std::uint32_t count = 0;
        if (VdpShim::VirtualChannelRead(m_channelHandle, 0, reinterpret_cast<char*>(m_dataBuff.Data()),
                                        c_channelBufferSize, &count) == 0) {
            m_log.Add(ObLogV2::TagInfo(), L"ReadChannel failed, err {}", LastErrorText());
            return {VdiCommon::ReadChannelRes::Closed, Utils::ByteArray()};
        }
        // The count is capped at the buffer's size, so the packet never claims more bytes than
        // there was room for.
        m_dataBuff.Resize(std::min<std::size_t>(count, c_channelBufferSize));
        // Reads from a dynamic channel start with a header that is not payload. A read holding
        // just the header becomes empty here and is then treated like a read without data.
        if (m_isDynamic && m_dataBuff.Size() >= VdpShim::c_dynamicHeaderSize) {
            m_dataBuff.CutFromBegin(VdpShim::c_dynamicHeaderSize);
        }
        if (m_dataBuff.IsEmpty()) {
            // No data does not mean closed by itself: the thread's message queue decides.
            return {IsSessionClosed() ? VdiCommon::ReadChannelRes::Closed : VdiCommon::ReadChannelRes::Completed,
                    m_dataBuff};
        }
        // Turning a whole packet into text is costly, so the level is checked before the text is
        // built.
        if (m_log.Active(m_packetTag.Level())) {
            m_log.Add(m_packetTag, "Receive[{}] {}", m_dataBuff.Size(), m_dataBuff.ToString());
        }
        // The bytes go to the caller; the next read gets a buffer of its own.
        Utils::ByteArray data = m_dataBuff;
        m_dataBuff = Utils::ByteArray(c_channelBufferSize);
        return {VdiCommon::ReadChannelRes::Completed, data};
    }

    // Ok ends a run of refusals. Failed covers both a broken writer and a queue that takes no more
    // for now; only the second is counted in m_refusals, so the log tells the two apart.
    VdiCommon::SendDataRes SendPacket(const Utils::ByteArray& data) override {
        m_threadChecker.Assert();
        ESS_ASSERT(!data.IsEmpty());
        if (m_log.Active(m_packetTag.Level())) m_log.Add(m_packetTag, "Send[{}] {}", data.Size(), data.ToString());
        if (m_writer.Send(data)) {
            m_refusals.End();
            return VdiCommon::SendDataRes(VdiCommon::SendDataRes::Ok);
        }
        if (!m_writer.Broken() && m_writer.WaitingPackets() != 0) {
            m_refusals.Add("SendPacket refused", "SendPacket: " + std::to_string(m_writer.WaitingBytes()) +
                                                     " bytes wait already, the channel takes no more");
        }
        return VdiCommon::SendDataRes(VdiCommon::SendDataRes::Failed);
    }

    std::size_t WaitingBytes() override { return m_writer.WaitingBytes(); }

    // False means that a queued packet could not be written, which ReadChannel passes on as
    // Closed. A channel that is merely full is not logged as an error by WriteOnce.
    bool FlushWrites() override {
        m_threadChecker.Assert();
        if (m_writer.Flush()) return true;
        m_log.Add(ObLogV2::TagInfo(), "a waiting packet could not be written");
        return false;
    }

private:
    // The writer's single attempt, which reports how far it got. For a packet of 1000 bytes, 1000
    // written gives Done, 400 written gives Full with 400, and an error other than "try again"
    // gives Failed.
    Shared::QueuedWriter::Outcome WriteOnce(const Utils::ByteArray& data) {
        std::uint32_t written = 0;
        const int result = VdpShim::VirtualChannelWrite(m_channelHandle, reinterpret_cast<const char*>(data.Data()),
                                                        static_cast<std::uint32_t>(data.Size()), &written);
        if (result == 1) {
            if (written >= data.Size()) return Shared::QueuedWriter::Write::Done;
            // Success with fewer bytes is a full channel: xrdp's says "try again" with none
            // written. Its channel is a byte stream, so the rest follows later, in order.
            return {Shared::QueuedWriter::Write::Full, written};
        }
        // The channel took nothing but may do so later, so this is no failure. errno is looked at
        // before the logging below, which could change it.
        if (errno == EAGAIN || errno == EWOULDBLOCK) return Shared::QueuedWriter::Write::Full;
        m_log.Add(ObLogV2::TagInfo(), L"SendPacket failed, err {}", LastErrorText());
        return Shared::QueuedWriter::Write::Failed;
    }

    // Takes at most one message of the thread's queue.
    bool IsSessionClosed() {
        // Open fills g_clbckWnd before it builds a handle, so on the right thread this holds.
        ESS_ASSERT(g_clbckWnd && g_clbckWnd->m_receiver != 0);
        Win32::ThreadMessage message;
        if (!Win32::PeekThreadMessage(message)) return false;
        // A quit message ends the channel just as the end of the session does.
        if (message.m_message == Win32::c_wmQuit) return true;
        if (message.m_message == VdpShim::c_wmWtsSessionChange) {
            m_log.Add(ObLogV2::TagInfo(), "WM_WTSSESSION_CHANGE wParam {}", message.m_wParam);
            // Other session changes are logged and taken from the queue, and the channel stays
            // open.
            return message.m_wParam == VdpShim::c_wtsRemoteDisconnect ||
                   message.m_wParam == VdpShim::c_wtsSessionTerminate;
        }
        return false;
    }

    ObLogV2::Log m_log;
    // Built from m_log, so it has to stay declared below it.
    ObLogV2::FailureRun m_refusals{m_log, ObLogV2::TagWarning()};
    const bool m_isDynamic;
    VdpShim::ChannelHandle m_channelHandle;
    Utils::ThreadContextChecker m_threadChecker;
    Utils::ByteArray m_dataBuff;
    ObLogV2::Tag m_packetTag;
    // Its callback goes through this object to m_channelHandle and m_log, so it is declared after
    // them and destroyed before them.
    Shared::QueuedWriter m_writer;
};

// The plain open, without any counting. An empty result means either that the modes forbid dynamic
// channels or that the open failed; callers treat both alike.
OpenChannelRes OpenDynamicChannel(const ChannelModes& modes) {
    if (!modes.m_dynamicAllowed) return {};
    VdpShim::ChannelHandle handle = VdpShim::VirtualChannelOpenEx(
        VdpShim::c_currentSession, Shared::c_dynamicChannelName, VdpShim::c_channelOptionDynamic);
    if (handle == nullptr) return {};
    return {handle, Shared::c_dynamicChannelName, true};
}

OpenChannelRes OpenStaticChannel(const ChannelModes& modes) {
    if (!modes.m_staticAllowed) return {};
    // Static channel names are short by protocol: seven characters and a terminating zero. The
    // assertion reads the copy back and compares it with the full name, so a name of ten
    // characters would trip it instead of opening some other channel.
    char buff[8] = {};
    Shared::ArrCopy(buff, Shared::c_virtualChannelName);
    ESS_ASSERT(std::string(Shared::c_virtualChannelName) == std::string(buff, ::strnlen(buff, sizeof buff)));
    VdpShim::ChannelHandle handle = VdpShim::VirtualChannelOpenEx(VdpShim::c_currentSession, buff, 0);
    if (handle == nullptr) return {};
    return {handle, Shared::c_virtualChannelName, false};
}

bool RegisterCallbackMsgWnd(ObLogV2::Log& log) {
    ESS_ASSERT(g_clbckWnd);
    if (VdpShim::RegisterSessionNotification(g_clbckWnd->m_receiver, VdpShim::c_notifyForThisSession) != 0) return true;
    log.Add(ObLogV2::TagInfo(), L"WTSRegisterSessionNotification failed, err {}", LastErrorText());
    return false;
}

// A dynamic open through a library that failed late may have left a channel at the client;
// past the most of them, dynamic opens stop until a channel opens or the client changes
// (OpenBackoff).
OpenChannelRes OpenDynamicChannel(ObLogV2::Log& log, const ChannelModes& modes, OpenBackoff& backoff, bool spaced) {
    if (!spaced) return OpenDynamicChannel(modes);
    if (!modes.m_dynamicAllowed) return {};
    // Taken before ClientChanged is asked, since that call can lift the stop; the log line needs
    // the state from before.
    const bool stopped = !backoff.DynamicOpensAllowed();
    // ClientChanged stands first so that it is asked on each pass, even while nothing is stopped.
    if (backoff.ClientChanged() && stopped) {
        log.Add(ObLogV2::TagInfo(), "The session's client changed: dynamic channel opens go out again");
    }
    // Asked again because a changed client may have reopened the way. When still stopped, the
    // empty result sends Open on to the static channel.
    if (!backoff.DynamicOpensAllowed()) return {};
    // The time the open took is what lets the backoff tell a late failure from a quick one. A
    // success is not reported here: CreateChannelHandle does that once the whole open has worked.
    const auto start = backoff.Now();
    OpenChannelRes res = OpenDynamicChannel(modes);
    if (res.m_handle == nullptr && backoff.DynamicOpenFailed(backoff.Now() - start)) {
        log.Add(ObLogV2::TagWarning(),
                "Dynamic channel opens stop: {} were given up while the client's answer was awaited, and each may "
                "leave a channel open at the client and at the remoting stack until this process ends or the client "
                "goes; the static channel is still tried, and dynamic opens go out again once a channel opens or "
                "the session's client changes",
                OpenBackoff::c_mostLateOpens);
    }
    return res;
}

std::unique_ptr<VdiCommon::IChannelHandle> ChannelHandle::Open(ObLogV2::Log& log, const ChannelModes& modes,
                                                               OpenBackoff& backoff, bool spaced) {
    // The window is made on the thread's first open and reused by later ones.
    if (!g_clbckWnd) {
        if (g_initFailed) return nullptr;
        InitCallbackWindow(log);
        if (!g_clbckWnd) return nullptr;
    }
    OpenChannelRes res = OpenDynamicChannel(log, modes, backoff, spaced);
    // Also reached while dynamic opens are stopped or forbidden, so the static channel still gets
    // its try.
    if (res.m_handle == nullptr) res = OpenStaticChannel(modes);
    if (res.m_handle == nullptr) return nullptr;
    log.Add(ObLogV2::TagInfo(), "{} channel '{}' opened", res.m_isDynamic ? "Dynamic" : "Static", res.m_name);
    if (!RegisterCallbackMsgWnd(log)) return nullptr;  // res closes the channel
    log.Add(ObLogV2::TagInfo(), "Channel opened");
    return std::make_unique<ChannelHandle>(log, std::move(res));
}

}  // namespace

std::unique_ptr<VdiCommon::IChannelHandle> CreateChannelHandle(ObLogV2::Log& log) {
    return CreateChannelHandle(log, GetChannelModes());
}

std::unique_ptr<VdiCommon::IChannelHandle> CreateChannelHandle(ObLogV2::Log& log, const ChannelModes& modes) {
    return CreateChannelHandle(log, modes, g_openBackoff);
}

std::unique_ptr<VdiCommon::IChannelHandle> CreateChannelHandle(ObLogV2::Log& log, const ChannelModes& modes,
                                                               OpenBackoff& backoff) {
    const bool spaced = VdpShim::ChannelFromLibrary();
    // Returns before anything is tried or logged, and the stopped flag keeps the value that the
    // last real try gave it.
    if (spaced && !backoff.Due()) return nullptr;
    std::unique_ptr<VdiCommon::IChannelHandle> handle = ChannelHandle::Open(log, modes, backoff, spaced);
    if (handle) {
        // Reported only after the session registration has worked too; a channel that opened but
        // could not be registered counts as a failed open.
        backoff.Succeeded();
        g_dynamicOpensStopped = false;
        return handle;
    }
    // Our own sockets, or modes that forbid dynamic channels, clear the flag: in those cases the
    // stop is not what holds the channel back.
    g_dynamicOpensStopped = spaced && modes.m_dynamicAllowed && !backoff.DynamicOpensAllowed();
    if (spaced) backoff.Failed();
    const ObSharedUtils::LastErrorInfo error = VdpShim::LastOpenError();
    // Repeated tries that fail with the same code stay quiet, so a long wait for a client does not
    // fill the log.
    if (backoff.NewFailureCode(error.m_code)) {
        log.Add(ObLogV2::TagWarning(), L"Cannot open handle, {}", error.ToString());
    }
    return nullptr;
}

std::wstring DynamicOpensStoppedNote() {
    if (!g_dynamicOpensStopped) return {};
    return L"dynamic channel opens have stopped: " + std::to_wstring(OpenBackoff::c_mostLateOpens) +
           L" were given up while the session's client was slow to answer (each may have left a channel open at "
           L"that client); they go out again once another client connects or a channel opens";
}

}  // namespace VdiApi::Server
