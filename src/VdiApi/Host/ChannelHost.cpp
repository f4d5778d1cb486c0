/*
 * Takes channel connections off a listener, keeps the newest and serves it as a non-blocking
 * handle. SendPacket cuts a packet into messages and gives them to m_writer, which sends through
 * WriteOnce; ReadChannel flushes waiting messages first, so polling for input also moves output.
 * m_mutex guards the waiting connection and the count of closed ones, while a handle belongs to
 * one thread.
 */
#include "VdiApi/Host/ChannelHost.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "ESS/Assert.h"
#include "ObLogV2/ObLogNodeV2.h"
#include "Platform/RetryOnEintr.h"
#include "Utils/CurrentModule.h"
#include "Utils/ThreadContextChecker.h"
#include "VdiApi/Shared/ChannelNames.h"
#include "VdiApi/Shared/QueuedWriter.h"
#include "VdpShim/SocketChannel.h"

namespace VdiApi::Host {

namespace {

class HostHandle : public VdiCommon::IChannelHandle {
public:
    HostHandle(ObLogV2::Log& log, Platform::UniqueFd fd, bool dynamic)
        : m_log(log, "ChannelHost", ObLogV2::CtorMode::Generator, ObLogV2::ChildrenDetach::Forbid),
          m_fd(std::move(fd)),
          m_dynamic(dynamic),
          m_writer([this](const Utils::ByteArray& message) { return WriteOnce(message); }) {}

    std::size_t GetBufferSize() override { return ChannelHost::c_readSize; }

    VdiCommon::ReadChannelRes ReadChannel() override {
        m_threadChecker.Assert();
        if (!FlushWrites()) return {VdiCommon::ReadChannelRes::Closed, Utils::ByteArray()};
        iovec part{m_buffer.data(), m_buffer.size()};
        // recvmsg is used for msg_flags, which tells whether the message was cut; a plain recv
        // would hide that.
        msghdr header{};
        header.msg_iov = &part;
        header.msg_iovlen = 1;
        const ssize_t n = Platform::RetryOnEintr([&] { return ::recvmsg(m_fd.Get(), &header, MSG_DONTWAIT); });
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return {VdiCommon::ReadChannelRes::Completed, Utils::ByteArray()};
            return Closed(ObSharedUtils::LastErrorInfo::Current().ToString());
        }
        if ((header.msg_flags & MSG_TRUNC) != 0) return Closed(L"a message longer than a read was cut");
        // A read of 0 bytes counts as the end of the connection, so an empty message would close
        // the channel too.
        if (n == 0) return Closed(L"the desktop side hung up");
        return {VdiCommon::ReadChannelRes::Completed,
                Utils::ByteArray(m_buffer.data(), static_cast<std::size_t>(n), 0)};
    }

    VdiCommon::SendDataRes SendPacket(const Utils::ByteArray& packet) override {
        m_threadChecker.Assert();
        ESS_ASSERT(!packet.IsEmpty());
        const std::size_t header = m_dynamic ? VdpShim::c_dynamicHeaderSize : 0;
        const std::size_t room = Shared::c_channelBufferSize - header;
        // With room for 1000 bytes, a packet of 2500 goes out as 1000, 1000 and 500, and on a
        // dynamic channel each message has its own header.
        for (std::size_t offset = 0; offset < packet.Size(); offset += room) {
            const std::size_t size = std::min(room, packet.Size() - offset);
            Utils::ByteArray message(header + size);
            if (m_dynamic) {
                // The first field is the payload size without the header; the two fields together
                // must match c_dynamicHeaderSize, which room leaves free for them.
                const std::uint32_t fields[2] = {static_cast<std::uint32_t>(size), 3};
                message.Append(fields, sizeof fields, false);
            }
            message.Append(packet.Data() + offset, size, false);
            // Parts sent before the failure are not taken back, so the other side may hold a piece
            // of the packet.
            if (!m_writer.Send(message)) return VdiCommon::SendDataRes(VdiCommon::SendDataRes::Failed);
        }
        return VdiCommon::SendDataRes(VdiCommon::SendDataRes::Ok);
    }

    std::size_t WaitingBytes() override { return m_writer.WaitingBytes(); }

    bool FlushWrites() override {
        m_threadChecker.Assert();
        if (m_writer.Flush()) return true;
        Closed(L"a waiting message could not be written");
        return false;
    }

private:
    // Logs the reason and builds the result; the socket itself stays open until the handle is
    // destroyed.
    VdiCommon::ReadChannelRes Closed(const std::wstring& why) {
        m_log.Add(ObLogV2::TagInfo(), L"channel closed: {}", why);
        return {VdiCommon::ReadChannelRes::Closed, Utils::ByteArray()};
    }

    Shared::QueuedWriter::Write WriteOnce(const Utils::ByteArray& message) {
        // MSG_DONTWAIT turns a full socket into EAGAIN instead of a blocked thread, and
        // MSG_NOSIGNAL turns a lost peer into an error instead of SIGPIPE.
        const ssize_t n = Platform::RetryOnEintr(
            [&] { return ::send(m_fd.Get(), message.Data(), message.Size(), MSG_DONTWAIT | MSG_NOSIGNAL); });
        if (n == static_cast<ssize_t>(message.Size())) return Shared::QueuedWriter::Write::Done;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Shared::QueuedWriter::Write::Full;
        m_log.Add(ObLogV2::TagInfo(), L"write failed: {}", ObSharedUtils::LastErrorInfo::Current().ToString());
        return Shared::QueuedWriter::Write::Failed;
    }

    ObLogV2::Log m_log;
    Platform::UniqueFd m_fd;
    const bool m_dynamic;
    Utils::ThreadContextChecker m_threadChecker;
    // Its callback captures this, so the handle must not move.
    Shared::QueuedWriter m_writer;
    std::vector<unsigned char> m_buffer = std::vector<unsigned char>(ChannelHost::c_readSize);  // reused by every read
};

}  // namespace

ChannelHost::ChannelHost(const std::filesystem::path& folder, const std::string& name, bool dynamic)
    : m_listener(std::make_unique<VdpShim::ChannelListener>(folder, name)), m_dynamic(dynamic) {}

ChannelHost::~ChannelHost() = default;

void ChannelHost::TakeWaiting() {
    // Taken off the listener at every look, so that its short queue never fills with them.
    for (Platform::UniqueFd newer = m_listener->Accept(); newer; newer = m_listener->Accept()) {
        // Three new connections with none waiting before leave the last in m_waiting and add 2 to
        // the count.
        if (m_waiting) ++m_closedOlder;
        m_waiting = std::move(newer);
    }
}

bool ChannelHost::ConnectionWaits() {
    const std::lock_guard<std::mutex> lock(m_mutex);
    // The connection stays in m_waiting for a later CreateHandle unless a newer one replaces it.
    TakeWaiting();
    return static_cast<bool>(m_waiting);
}

std::unique_ptr<VdiCommon::IChannelHandle> ChannelHost::CreateHandle(ObLogV2::Log& log) {
    Platform::UniqueFd fd;
    std::size_t closedOlder = 0;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        TakeWaiting();
        fd = std::move(m_waiting);
        // Includes those closed during earlier ConnectionWaits calls, which have no log to write
        // to; the reset keeps them from being reported twice.
        closedOlder = std::exchange(m_closedOlder, 0);
    }
    if (closedOlder != 0) {
        log.Add(ObLogV2::TagInfo(), "{} waiting channel connections closed: a newer one waited behind them",
                closedOlder);
    }
    if (!fd) return nullptr;
    log.Add(ObLogV2::TagInfo(), "{} channel connected", m_dynamic ? "Dynamic" : "Static");
    return std::make_unique<HostHandle>(log, std::move(fd), m_dynamic);
}

}  // namespace VdiApi::Host
