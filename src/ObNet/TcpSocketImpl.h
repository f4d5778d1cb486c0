#pragma once

// The I/O half of a TCP socket: name resolution, connection attempts, the read loop and
// the send queue. It lives where the socket's I/O runs (IoHome): on the network thread, or
// on the owner's thread, whose calls then reach it directly. Included by the socket sources
// only (Asio).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/shared_ptr.hpp>

#include "AsioUtils/OwnIoContext.h"
#include "ObNet/ITcpSocket.h"
#include "ObNet/InternalDnsResolver.h"
#include "ObNet/IoHome.h"
#include "ObNet/TcpSocket.h"
#include "Platform/Mutex.h"
#include "Platform/TcpStreamProgress.h"
#include "Utils/AliveCallback.h"
#include "Utils/ThreadContextChecker.h"

namespace ObNet {

// A socket bound to its I/O context's own executor: its operations carry no type-erased
// executor.
using IoTcpSocket = boost::asio::basic_stream_socket<boost::asio::ip::tcp, boost::asio::io_context::executor_type>;

// A connection the server accepted, on its way to its TcpSocket; its I/O stays where the
// server's runs.
struct AcceptedSocket {
    explicit AcceptedSocket(boost::asio::io_context& context) : m_socket(context) {}
    IoTcpSocket m_socket;
    // Set once accepted: a pending accept's handler, which holds this, may be destroyed
    // with an owner's context, and must not keep that context alive.
    std::optional<IoHome> m_home;
};

class TcpSocketImpl : public ITcpSocket {
public:
    static constexpr std::size_t c_readChunk = 4096;
    // Records kept for reuse: as many as the reads that may wait for the user, so that a
    // user lagging within that bound costs no allocation. Once the user has caught up the
    // ring shrinks back to a few, so an idle connection does not hold the memory of a burst.
    static constexpr std::size_t c_keptRecords = TcpSocket::c_maxReceivedWaiting / c_readChunk + 1;
    static constexpr std::size_t c_fewRecords = 8;
    // On the owner's thread a read that filled its chunk is followed at once by up to this
    // many more of what the socket already holds: they reach the user in one delivery.
    static constexpr int c_readsAtOnce = 16;

    // Both where home's completions run. A client is idle until ConnectToHost; an accepted
    // connection (home: the accepted socket's) is ready and reads at once (it reports no
    // Connected).
    TcpSocketImpl(const IoHome& home, ITcpSocketToUser* owner, const SocketIdBase* ownerId,
                  std::size_t maxQueuedBytes);
    TcpSocketImpl(const IoHome& home, ITcpSocketToUser* owner, const SocketIdBase* ownerId,
                  std::size_t maxQueuedBytes, const boost::shared_ptr<AcceptedSocket>& accepted);
    ~TcpSocketImpl() override;

    // From the user's thread.
    void ConnectToHost(const HostAddr& addr) override;
    void SendData(const Utils::ByteArray& data) override;
    HostAddr LocalHostInf() const override;
    HostAddr PeerHostInf() const override;
    // Answered by the user-thread half; never called here.
    bool IsConnected() const override;
    const SocketIdBase* Id() const override;
    void Disconnect() override;

    // From the user's thread: bytes of ReceiveData events that the user now takes. Reading
    // stops while more than TcpSocket::c_maxReceivedWaiting are on their way to the user
    // and resumes here.
    void ReceiveTaken(std::size_t bytes);
    // From any thread.
    std::size_t ReceivedWaiting() const { return m_receivedWaiting.load(); }
    // From the user's thread: no read is started while held (TcpSocket::HoldReading).
    void HoldReading(bool hold);
    // From any thread: bytes taken by SendData and not yet written.
    std::size_t SendBacklog() const { return m_sendBacklog.load(); }
    // From the user's thread: the kernel's counts of what the peer has taken of the stream.
    std::optional<Platform::TcpSendState> SendProgress() const;
    // From the user's thread: the kernel's count of what it has received of the peer's stream.
    std::optional<std::uint64_t> BytesReceived() const;

private:
    struct ReadyFlag {
        std::atomic<bool> m_value{false};
        bool Get() const { return m_value.load(); }
    };
    using tcp = boost::asio::ip::tcp;
    using ReadSig = void(const boost::system::error_code&, std::size_t, const boost::shared_ptr<SocketData>&);

    // The user's calls: on the owner's thread, which is the I/O thread on its own context.
    void AssertUserSide() const;
    // Runs fn where the I/O runs: at once on the owner's own context, else posted (wrapped).
    void OnIoSide(std::function<void()> fn);
    template <class Sig, class F>
    std::function<Sig> Wrap(F&& fn);

    void StartConnect(const HostAddr& addr);
    void OnResolve(const boost::system::error_code& ec, const InternalDnsResolver<tcp>::Results& results);
    void ConnectStep();
    void OnConnect(const boost::system::error_code& ec);
    void StartRead(boost::shared_ptr<SocketData> record = nullptr);
    boost::shared_ptr<SocketData> TakeRecord();
    void OnRead(const boost::system::error_code& ec, std::size_t n, const boost::shared_ptr<SocketData>& record);
    // Passes a filled record to the user; the bytes now on their way to the user.
    std::size_t PassOn(const boost::shared_ptr<SocketData>& record, std::size_t n);
    // Reads what the socket already holds while the user does not lag; a read that finds
    // nothing leaves its record in spare. False when the connection failed.
    bool ReadWhatIsThere(std::size_t& waiting, boost::shared_ptr<SocketData>& spare);
    // On the owner's thread the socket does not block, for ReadWhatIsThere; false (the
    // failure reported) when it cannot be set.
    bool ReadWithoutWaiting();
    // Small writes go out at once (no Nagle): a record written while the one before waits
    // for its acknowledgement would otherwise wait too, for as long as the peer holds that
    // acknowledgement back. Writes that queue meanwhile still go out together.
    void SendWithoutDelay();
    void ReadOnUnlessTheUserLags(std::size_t waiting, boost::shared_ptr<SocketData> record = nullptr);
    void Enqueue(const Utils::ByteArray& data);
    // Writes all of buffers, whose bytes held keeps alive; OnWrite expects total bytes.
    template <class Buffers, class Held>
    void StartWrite(const Buffers& buffers, Held held, std::size_t total);
    void SendNextData(const Utils::ByteArray& data);
    // Writes the blocks that wait, as many as one write takes.
    void SendQueued();
    void OnWrite(const boost::system::error_code& ec, std::size_t n, std::size_t expected);
    void ReportError(const boost::system::error_code& ec);
    void ReportError(const std::wstring& text, int code);

    // The alive callback wraps every handler of the connection; an error replaces it, so
    // that the handlers still pending are dropped. The lock orders the user thread's
    // wrapping against that replacement.
    std::unique_ptr<Platform::Mutex> m_aliveLock;
    std::unique_ptr<Utils::AliveCallback<>> m_alive;
    Utils::ThreadContextChecker m_context;
    const IoHome m_home;
    boost::shared_ptr<IoTcpSocket> m_socket;
    const SocketIdBase* m_ownerId;
    ITcpSocketToUser* m_owner;
    ReadyFlag m_ready;
    InternalDnsResolver<tcp> m_resolver;
    std::vector<tcp::endpoint> m_endpoints;
    std::size_t m_endpointIndex = 0;
    // The connected peer, kept from the connect or the accept (the empty address when the
    // accepted socket could not tell it: the first read asks again).
    HostAddr m_peer;
    // The read completion, wrapped once per connection: a read then allocates nothing.
    std::shared_ptr<const std::function<ReadSig>> m_onRead;
    // The records that reads fill, a ring whose oldest is at m_nextRecord. The user gets
    // them in that order, so the oldest is the one most likely let go of; a record the user
    // still holds is left to the user and a fresh one takes its place.
    std::vector<boost::shared_ptr<SocketData>> m_records;
    std::size_t m_nextRecord = 0;
    // Blocks that one write gathers at most (well under the system's limit of 1024).
    static constexpr std::size_t c_maxBlocksPerWrite = 64;
    std::deque<Utils::ByteArray> m_sendQueue;
    std::size_t m_queuedBytes = 0;
    const std::size_t m_maxQueuedBytes;
    bool m_sending = false;
    AsioUtils::SocketInContext m_counted;
    // Shared with the user's thread (the same one on its own context): whichever side sees
    // the bytes below the bound with reading paused clears the flag and starts the next read.
    std::atomic<std::size_t> m_receivedWaiting{0};
    std::atomic<bool> m_readPaused{false};
    // Where the I/O runs: the user holds reading; a read was due meanwhile.
    bool m_readHeld = false;
    bool m_readWanted = false;
    std::atomic<std::size_t> m_sendBacklog{0};
};

}  // namespace ObNet
