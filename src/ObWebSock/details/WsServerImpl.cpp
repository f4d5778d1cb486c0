#include "ObWebSock/details/WsServerImpl.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <fmt/format.h>

#include "ESS/Assert.h"
#include "ESS/Raise.h"
#include "ObLogV2/AccountRefusalRuns.h"
#include "ObLogV2/ObLogTagV2.h"
#include "ObWebSock/AcceptRates.h"
#include "ObWebSock/RefusalHolds.h"
#include "ObWebSock/WebSockStats.h"
#include "ObWebSock/details/ClaimedSocket.h"
#include "ObWebSock/details/ListenQueues.h"
#include "ObWebSock/details/WebSockLog.h"
#include "ObWebSock/details/WsAsioError.h"
#include "ObWebSock/details/WsBeastAddress.h"
#include "ObWebSock/details/WsBeastTypes.h"
#include "Platform/Mutex.h"
#include "Platform/UniqueFd.h"
#include "Utils/AliveCallback.h"
#include "Utils/FuncHost.h"

namespace ObWebSock::details {

namespace {

using tcp = boost::asio::ip::tcp;
using ErrorCode = boost::system::error_code;
using Clock = std::chrono::steady_clock;

constexpr auto c_acceptRetryDelay = std::chrono::milliseconds(50);
// The close code of an upgraded connection closed for want of room: "try again later".
constexpr std::uint16_t c_tryAgainLater = 1013;
// An upgrade request's headers, read by a server that accepts apart: twice what the claimer's
// parser takes, so that an over-long one is refused by it with its own answer.
constexpr std::size_t c_maxRequestBytes = 16 * 1024;

// A listening socket, the timer that retries its accept after a failure, and the address its
// connections come to (unspecified where it listens on any: then each one's is asked).
struct ListenQueue {
    tcp::acceptor m_acceptor;
    boost::asio::steady_timer m_retryTimer;
    tcp::endpoint m_local;
    Clock::time_point m_queuedAskedAt{};  // FloodBehind's last question, and its answer
    std::size_t m_queued = 0;
};

// A connection refused over the rates, answered once its time comes: held again, while its
// accept queue still has a flood's backlog, up to c_refusalHoldMost in all.
struct HeldRefusal {
    Clock::time_point m_deadline;
    Platform::UniqueFd m_socket;
    std::string m_reason;
    std::size_t m_queue;
    Clock::time_point m_since;
};

// Accepted connections are taken off a queue this many at a turn: the other queues and the
// thread's other work get theirs between.
constexpr int c_acceptBatch = 64;
// The longest a refusal is held while the flood behind it goes on: a flood's connection
// answered comes back at once, so each one held is one the thread need not take again.
constexpr std::chrono::seconds c_refusalHoldMost{30};

// A connection of a uid the host's user database has not answered for yet, held until it has
// (or its deadline has come); then it is admitted as any other.
struct AwaitedAnswer {
    Clock::time_point m_deadline;
    Platform::UniqueFd m_socket;
    std::size_t m_queue;  // the accept queue it came from
    std::uint32_t m_uid;
};

// The peer of a connection where accounts are counted: its uid, what its places count as (the
// uid, or the group of the uids without an account), and whether it is exempt (root's, a
// connection back the owner awaits), which no other's arrival closes.
struct Peer {
    std::uint32_t m_uid = 0;
    std::uint32_t m_group = 0;
    bool m_exempt = false;
};

std::optional<std::uint32_t> UidOf(const std::optional<Peer>& peer) {
    return peer ? std::optional<std::uint32_t>(peer->m_uid) : std::nullopt;
}

// The group a place counts as (connections without a peer told count as one).
std::optional<std::uint32_t> GroupOf(const std::optional<Peer>& peer) {
    return peer ? std::optional<std::uint32_t>(peer->m_group) : std::nullopt;
}

bool Exempt(const std::optional<Peer>& peer) { return peer && peer->m_exempt; }

// Who a refusal's reason names.
std::string Who(const Peer& peer) {
    return peer.m_group == AcceptRates::c_strangers
               ? fmt::format("uid {} (the uids without an account are counted together)", peer.m_uid)
               : fmt::format("uid {}", peer.m_uid);
}

// A connection whose WebSocket upgrade is under way: here (m_stream), or, accepting apart,
// the reading of its request (m_socket, m_request).
struct UpgradingSocket {
    std::uint64_t m_id;  // a sequence number: descriptor numbers are reused once closed
    std::unique_ptr<WsStream> m_stream;
    std::optional<Peer> m_peer;  // counted while it waits, when accounts are
    std::unique_ptr<WsSocket> m_socket;
    std::shared_ptr<std::string> m_request;  // the read's handler keeps it too, until it has run
    Clock::time_point m_deadline{};  // accepting apart: the stream keeps its own otherwise
};

// A connection that waits for the owner to claim it: upgraded (m_stream), or, accepting
// apart, out of every I/O context with its request read (m_socket, m_v6, m_request).
struct PendingSocket {
    std::uint64_t m_id;
    std::unique_ptr<WsStream> m_stream;
    Clock::time_point m_deadline;
    std::optional<Peer> m_peer;
    Platform::UniqueFd m_socket;
    bool m_v6 = false;
    std::string m_request;
};

// The listener's rates: the host's shared ones where given, else an account's own bound alone.
std::shared_ptr<AcceptRates> RatesOf(const WebSockSrvOptions& options) {
    if (options.m_acceptRates) return options.m_acceptRates;
    return std::make_shared<AcceptRates>(AcceptRates::Limits{options.m_acceptsPerSecondPerAccount, 0, 0});
}

// The peer's account of an accepted socket, by the owner's rule; nothing when it is gone.
std::optional<std::uint32_t> PeerAccount(const WebSockSrvOptions& options, const tcp::endpoint& local,
                                         const tcp::endpoint& remote) {
    return options.m_peerAccount(SockAddrInfo{ObNet::HostAddr(local.address(), local.port()),
                                              ObNet::HostAddr(remote.address(), remote.port())});
}

// An address the kernel gave, as an endpoint; nothing for another family.
std::optional<tcp::endpoint> EndpointOf(const sockaddr_storage& address, socklen_t size) {
    if (address.ss_family != AF_INET && address.ss_family != AF_INET6) return std::nullopt;
    tcp::endpoint endpoint;
    if (size > endpoint.capacity()) return std::nullopt;
    std::memcpy(endpoint.data(), &address, size);
    endpoint.resize(size);
    return endpoint;
}

// The end of the first line of a run of refusals: whose refusal opened it, and that the rest
// of it, of any uid, is only counted.
std::string RunOf(const std::optional<std::uint32_t>& account) {
    return account ? fmt::format(" (uid {}; further ones are only counted)", *account)
                   : std::string(" (further ones are only counted)");
}

// A connection refused before its upgrade hears why: an HTTP status with the reason, which a
// client shows, rather than a bare close. One small write to a fresh socket, whose send
// buffer takes it at once: never waited for, and what fails is dropped. What the peer has
// sent already is read away first, so that the close sends the answer, not a reset.
void AnswerRefused(int fd, std::string_view status, const std::string& reason) {
    std::array<char, 4096> sink{};
    for (int i = 0; i < 4 && ::recv(fd, sink.data(), sink.size(), MSG_DONTWAIT) == static_cast<ssize_t>(sink.size());) {
        ++i;
    }
    const std::string answer = fmt::format(
        "HTTP/1.1 {}\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: {}\r\nRetry-After: 1\r\n"
        "Connection: close\r\n\r\n{}",
        status, reason.size(), reason);
    static_cast<void>(::send(fd, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL));
    ::shutdown(fd, SHUT_WR);
}

// An upgraded connection closed before its owner claimed it hears why in a close frame ("try
// again later"), written straight to its socket: nothing else of it is sent any more.
void CloseUpgraded(WsStream& stream, const std::string& reason) {
    const std::string text = reason.substr(0, 123);  // a control frame's payload: 125 bytes at most
    std::string frame{'\x88', static_cast<char>(text.size() + 2), static_cast<char>(c_tryAgainLater >> 8),
                      static_cast<char>(c_tryAgainLater & 0xFF)};
    frame += text;
    ErrorCode ec;
    WsSocket& socket = stream.next_layer().next_layer();
    socket.non_blocking(true, ec);
    if (ec) return;
    static_cast<void>(socket.write_some(boost::asio::buffer(frame), ec));
    socket.shutdown(tcp::socket::shutdown_send, ec);
}

class WsServerImpl : public Utils::IVirtualDestroy {
public:
    WsServerImpl(AsioUtils::IoContextRef& io, const WebSockSrvOptions& options, const WsSrvEventRef& events)
        : m_log("SrvImpl"),
          m_io(io),
          m_opt(options),
          m_settings(SettingsOf(options)),
          m_callback(events),
          m_pendingTimer(io.Context()),
          m_upgradeTimer(io.Context()),
          m_heldTimer(io.Context()),
          m_answerTimer(io.Context()),
          m_funcHost(std::make_unique<Utils::FuncHostT<Platform::Mutex>>()),
          m_alive(std::make_unique<Alive>()) {
        ESS_ASSERT(m_callback);
        ESS_ASSERT(!m_opt.m_sslCfg);
        m_log->Add(ObLogV2::TagInfo(), "Server options '{}'", m_opt.ToString());
        Listen();
        UpdateStats([](DetailStats& stats) { ++stats.m_servers; });
        const ObNet::HostAddr bound = GetLocalAddress();
        m_log->Add(ObLogV2::TagInfo(), "Listening the address {}:{} {}", bound.address.host, bound.port, "ws");
        Post(SrvEvents::Listen{bound});
        if (m_opt.m_peerAccount && m_opt.m_refusalHolds) {
            // From the user database's thread: only an answer a held connection waits for is
            // brought here.
            m_answers = m_rates->OnAnswered([this](std::uint32_t uid, bool) {
                {
                    const std::lock_guard<std::mutex> lock(m_lock);
                    if (m_awaitingByUid.count(uid) == 0) return;
                }
                boost::asio::post(m_io.Context(), m_alive->Wrap<void()>([this, uid] { OnAnswered(uid); }));
            });
        }
        for (std::size_t queue = 0; queue < m_queues.size(); ++queue) StartAccept(queue);
    }

    ~WsServerImpl() override {
        m_answers.reset();   // waits for a call from the user database's thread under way
        m_alive.reset();     // accept completions that still arrive are dropped
        m_funcHost.reset();  // handles not claimed yet yield nothing from here on
        {
            const std::lock_guard<std::mutex> lock(m_lock);
            m_pending.clear();  // closes them
        }
        m_upgrading.clear();
        if (!m_held.empty()) m_opt.m_refusalHolds->Give(m_held.size());
        m_held.clear();  // closed unanswered: the server is going
        if (!m_awaitingAnswers.empty()) m_opt.m_refusalHolds->Give(m_awaitingAnswers.size());
        m_awaitingAnswers.clear();
        for (ListenQueue& queue : m_queues) {
            ErrorCode ec;
            queue.m_acceptor.close(ec);
        }
    }

    WsServerImpl(const WsServerImpl&) = delete;
    WsServerImpl& operator=(const WsServerImpl&) = delete;

private:
    using Alive = Utils::AliveCallback<Utils::details::ThreadSafe>;

    void Listen() {
        if (m_opt.m_handedSocket) {
            ESS_ASSERT(m_opt.m_handedSocket->Valid());
            for (tcp::acceptor& acceptor :
                 ListenQueuesBeside(m_io.Context(), m_opt.m_handedSocket->Get(), m_opt.m_listenQueues,
                                    boost::asio::socket_base::max_listen_connections)) {
                AddQueue(std::move(acceptor));
            }
            return;
        }
        const std::string& host = m_opt.m_listenAddr.address.host;
        ErrorCode ec;
        boost::asio::ip::address address = boost::asio::ip::make_address_v6(host, ec);
        if (ec) address = boost::asio::ip::make_address_v4(host, ec);
        if (ec) throw boost::system::system_error(ec, "make_address");  // a name is never resolved here
        const tcp::endpoint endpoint(address, static_cast<std::uint16_t>(m_opt.m_listenAddr.port & 0xFFFF));
        for (tcp::acceptor& acceptor : ListenQueues(m_io.Context(), endpoint, m_opt.m_listenQueues,
                                                    boost::asio::socket_base::max_listen_connections)) {
            AddQueue(std::move(acceptor));
        }
    }

    void AddQueue(tcp::acceptor acceptor) {
        ErrorCode ec;
        tcp::endpoint local = acceptor.local_endpoint(ec);
        if (ec || local.address().is_unspecified()) local = tcp::endpoint();
        // Accepted here, not by the acceptor's operations: no reactor registration and no
        // descriptor state for a connection that is refused at once.
        acceptor.non_blocking(true, ec);
        m_queues.push_back(ListenQueue{std::move(acceptor), boost::asio::steady_timer(m_io.Context()), local, {}, 0});
    }

    ObNet::HostAddr GetLocalAddress() const {
        const AddrResult result = LocalHostInf(m_queues.front().m_acceptor);
        if (!result) ESS::ThrowT<WsErrorException>(ESS_LOCATION, L"WsErrorException", result.Err());
        return *result;
    }

    // This thread drains every queue. Taken first, not waited for: connections may wait in a
    // queue already (a handed socket's, or one left full by a failure), and only a newcomer
    // would wake a wait.
    void StartAccept(std::size_t queue) {
        boost::asio::post(m_io.Context(), m_alive->Wrap<void()>([this, queue] { AcceptBatch(queue); }));
    }

    // Each queue drained to its end has one wait for connections under way.
    void WaitForConnections(std::size_t queue) {
        m_queues[queue].m_acceptor.async_wait(
            tcp::acceptor::wait_read, m_alive->Wrap<void(ErrorCode)>([this, queue](ErrorCode ec) {
                if (ec) return RetryAccept(queue, ec);
                AcceptBatch(queue);
            }));
    }

    // Takes up to a batch off the queue; a queue that had more is taken again after the
    // thread's other work.
    void AcceptBatch(std::size_t queue) {
        const int listening = m_queues[queue].m_acceptor.native_handle();
        for (int taken = 0; taken < c_acceptBatch; ++taken) {
            sockaddr_storage address{};
            socklen_t size = sizeof address;
            Platform::UniqueFd fd(
                ::accept4(listening, reinterpret_cast<sockaddr*>(&address), &size, SOCK_NONBLOCK | SOCK_CLOEXEC));
            if (!fd) {
                const int error = errno;
                if (error == EAGAIN || error == EWOULDBLOCK) return WaitForConnections(queue);
                // Gone before it was taken, or a signal: the next one.
                if (error == ECONNABORTED || error == EINTR || error == EPROTO) continue;
                return RetryAccept(queue, ErrorCode(error, boost::system::system_category()));
            }
            OnAccept(queue, std::move(fd), EndpointOf(address, size));
        }
        StartAccept(queue);
    }

    void RetryAccept(std::size_t queue, const ErrorCode& ec) {
        m_log->Add(ObLogV2::TagWarning(), "Accepting failed: {} | {}", ec.value(), DescriptionOf(ec));
        // Not at once: a lasting failure (no descriptors left) would spin the thread.
        boost::asio::steady_timer& retry = m_queues[queue].m_retryTimer;
        retry.expires_after(c_acceptRetryDelay);
        retry.async_wait(m_alive->Wrap<void(ErrorCode)>([this, queue](ErrorCode) { StartAccept(queue); }));
    }

    void OnAccept(std::size_t queue, Platform::UniqueFd fd, const std::optional<tcp::endpoint>& remote) {
        FlushRefusalRuns();
        if (!m_opt.m_peerAccount) {
            Admit(std::move(fd), std::nullopt);
        } else if (const std::optional<Peer> peer = TakeAccountPlace(queue, fd, remote)) {
            Admit(std::move(fd), peer);
        }  // else it is closed as it goes
    }

    // Into this context, for its upgrade.
    void Admit(Platform::UniqueFd fd, const std::optional<Peer>& peer) {
        sockaddr_storage address{};
        socklen_t size = sizeof address;
        if (::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            return ReportFailedUpgrade(peer, ErrorCode(errno, boost::system::system_category()));
        }
        WsSocket socket(m_io.Context());
        ErrorCode ec;
        socket.assign(address.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), fd.Get(), ec);
        if (ec) return ReportFailedUpgrade(peer, ec);
        static_cast<void>(fd.Release());  // the socket's now
        // Messages are small and answered: none may wait for the peer's delayed ack.
        socket.set_option(tcp::no_delay(true), ec);
        StartUpgrade(std::move(socket), peer);
    }

    // The peer, counted as waiting (by its group); nothing (logged once per run) when the peer is
    // gone, over its rate, or its group has all the places it may have (then it is answered why),
    // or its uid is not known yet and its connection waits for the answer (the socket is taken).
    std::optional<Peer> TakeAccountPlace(std::size_t queue, Platform::UniqueFd& socket,
                                         const std::optional<tcp::endpoint>& remote) {
        if (!remote) return std::nullopt;
        tcp::endpoint local = m_queues[queue].m_local;
        if (local == tcp::endpoint()) {
            sockaddr_storage address{};
            socklen_t size = sizeof address;
            if (::getsockname(socket.Get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) return std::nullopt;
            const std::optional<tcp::endpoint> asked = EndpointOf(address, size);
            if (!asked) return std::nullopt;
            local = *asked;
        }
        const std::optional<std::uint32_t> account = PeerAccount(m_opt, local, *remote);
        if (!account) return std::nullopt;
        return TakeAccountPlace(queue, socket, *account, true);
    }

    // mayWait: a uid not known yet waits for its answer, while the holds have room (else, and
    // once its wait is over, it counts with the strangers).
    std::optional<Peer> TakeAccountPlace(std::size_t queue, Platform::UniqueFd& socket, std::uint32_t uid,
                                         bool mayWait) {
        const std::optional<std::uint32_t> account = uid;
        AcceptRates::Admission admission =
            m_rates->Admit(uid, m_opt.m_awaitedComeBack, Clock::now(), mayWait && m_opt.m_refusalHolds != nullptr);
        if (admission.m_verdict == AcceptRates::Verdict::NotKnown) {
            if (m_opt.m_refusalHolds->TryTakeForAnswer()) {
                AwaitAnswer(queue, socket, uid);
                return std::nullopt;
            }
            admission = m_rates->Admit(uid, m_opt.m_awaitedComeBack);
        }
        const Peer peer{*account, admission.m_group, admission.m_standing == AcceptRates::Standing::Exempt};
        if (const AcceptRates::Verdict rate = admission.m_verdict; rate != AcceptRates::Verdict::Accept) {
            const AcceptRates::Limits& limits = m_rates->GetLimits();
            const std::string reason =
                rate == AcceptRates::Verdict::OverAccount
                    ? fmt::format("{} opened more than {} connections in a second", Who(peer), limits.m_perAccount)
                    : fmt::format("the host's accounts opened more than {} connections in a second and {} more "
                                  "than its share",
                                  limits.m_perHost, Who(peer));
            if (m_rateRefusals.Refused(*account)) {
                m_log->Add(ObLogV2::TagWarning(), "{}: a new one is closed; further ones are only counted", reason);
            }
            RefuseOverRate(queue, socket, reason + "\n");
            return std::nullopt;
        }
        const std::lock_guard<std::mutex> lock(m_lock);
        std::size_t& waiting = m_waitingOf[peer.m_group];
        if (waiting >= m_opt.m_maxWaitingPerAccount) {
            if (m_accountRefusals.Refused(*account)) {
                m_log->Add(ObLogV2::TagWarning(),
                           "{} connections of uid {} are in the WebSocket upgrade or wait to be claimed: a new one is "
                           "closed; further ones are only counted",
                           waiting, *account);
            }
            AnswerRefused(socket.Get(), "503 Service Unavailable",
                          fmt::format("{} connections of {} wait for their upgrade or to be claimed\n", waiting,
                                      Who(peer)));
            return std::nullopt;
        }
        m_accountRefusals.Flush();
        ++waiting;
        return peer;
    }

    // Held (one of the holds taken) until the uid's answer comes, or the hold's time is over.
    void AwaitAnswer(std::size_t queue, Platform::UniqueFd& socket, std::uint32_t uid) {
        const std::uint64_t id = ++m_lastId;
        const bool first = m_awaitingAnswers.empty();
        m_awaitingAnswers.emplace(
            id, AwaitedAnswer{Clock::now() + m_opt.m_refusalHolds->HoldTime(), std::move(socket), queue, uid});
        {
            const std::lock_guard<std::mutex> lock(m_lock);
            m_awaitingByUid.emplace(uid, id);
        }
        if (first) ArmAnswerTimer();
        // An answer that came since the question was asked found no one waiting: taken now.
        if (m_rates->HasAccount(uid)) {
            boost::asio::post(m_io.Context(), m_alive->Wrap<void()>([this, uid] { OnAnswered(uid); }));
        }
    }

    // The uid's answer has come: its held connections are admitted by it.
    void OnAnswered(std::uint32_t uid) {
        std::vector<std::uint64_t> ids;
        {
            const std::lock_guard<std::mutex> lock(m_lock);
            const auto [from, to] = m_awaitingByUid.equal_range(uid);
            for (auto it = from; it != to; ++it) ids.push_back(it->second);
            m_awaitingByUid.erase(from, to);
        }
        for (const std::uint64_t id : ids) {
            const auto it = m_awaitingAnswers.find(id);
            if (it == m_awaitingAnswers.end()) continue;
            AwaitedAnswer awaited = std::move(it->second);
            m_awaitingAnswers.erase(it);
            Readmit(awaited);
        }
    }

    void Readmit(AwaitedAnswer& awaited) {
        m_opt.m_refusalHolds->Give(1);
        const std::optional<Peer> peer = TakeAccountPlace(awaited.m_queue, awaited.m_socket, awaited.m_uid, false);
        if (peer) Admit(std::move(awaited.m_socket), peer);
    }

    // Ids ascend with the deadlines: the first held is the first due.
    void ArmAnswerTimer() {
        m_answerTimer.expires_at(m_awaitingAnswers.begin()->second.m_deadline);
        m_answerTimer.async_wait(m_alive->Wrap<void(ErrorCode)>([this](ErrorCode ec) {
            if (ec) return;
            const Clock::time_point now = Clock::now();
            while (!m_awaitingAnswers.empty() && m_awaitingAnswers.begin()->second.m_deadline <= now) {
                const std::uint64_t id = m_awaitingAnswers.begin()->first;
                AwaitedAnswer awaited = std::move(m_awaitingAnswers.begin()->second);
                m_awaitingAnswers.erase(m_awaitingAnswers.begin());
                {
                    const std::lock_guard<std::mutex> lock(m_lock);
                    const auto [from, to] = m_awaitingByUid.equal_range(awaited.m_uid);
                    for (auto it = from; it != to; ++it) {
                        if (it->second == id) {
                            m_awaitingByUid.erase(it);
                            break;
                        }
                    }
                }
                Readmit(awaited);  // counted with the strangers, unless the answer came meanwhile
            }
            if (!m_awaitingAnswers.empty()) ArmAnswerTimer();
        }));
    }

    // Answered 429 now, or held first where connections queue behind it and the holds have
    // room (the socket is taken then).
    void RefuseOverRate(std::size_t queue, Platform::UniqueFd& socket, std::string reason) {
        if (!m_opt.m_refusalHolds || !FloodBehind(queue) || !m_opt.m_refusalHolds->TryTake()) {
            AnswerRefused(socket.Get(), "429 Too Many Requests", reason);
            return;
        }
        const Clock::time_point now = Clock::now();
        Hold(HeldRefusal{now + m_opt.m_refusalHolds->HoldTime(), std::move(socket), std::move(reason), queue, now});
    }

    void Hold(HeldRefusal held) {
        m_held.push_back(std::move(held));
        if (m_held.size() == 1) ArmHeldTimer();
    }

    // Whether a flood's backlog waits in the queue (stillWaiting: and is not nil); the count
    // is asked of the kernel at most once a millisecond a queue, however many refusals ask.
    bool FloodBehind(std::size_t queue, bool stillWaiting = false) {
        ListenQueue& listening = m_queues[queue];
        const Clock::time_point now = Clock::now();
        if (now - listening.m_queuedAskedAt >= std::chrono::milliseconds(1)) {
            listening.m_queuedAskedAt = now;
            listening.m_queued = QueuedIn(queue);
        }
        return listening.m_queued >= std::max<std::size_t>(m_opt.m_refusalHolds->Backlog(), stillWaiting ? 1 : 0);
    }

    // The connections waiting in the queue to be accepted (the kernel tells a listening
    // socket's in its TCP information); none where it cannot tell.
    std::size_t QueuedIn(std::size_t queue) {
        tcp_info info{};
        socklen_t size = sizeof info;
        if (::getsockopt(m_queues[queue].m_acceptor.native_handle(), IPPROTO_TCP, TCP_INFO, &info, &size) != 0) {
            return 0;
        }
        return info.tcpi_unacked;
    }

    // Deadlines ascend in refusal order.
    void ArmHeldTimer() {
        ArmDeadlines(m_heldTimer, m_held, [this] {
            HeldRefusal due = std::move(m_held.front());
            m_held.pop_front();
            // Answered, it would be back at once, behind the same backlog.
            if (due.m_deadline - due.m_since < c_refusalHoldMost && FloodBehind(due.m_queue, true)) {
                due.m_deadline = Clock::now() + m_opt.m_refusalHolds->HoldTime();
                m_held.push_back(std::move(due));  // the last due: the timer is armed for the first
                return;
            }
            m_opt.m_refusalHolds->Give(1);  // before the peer hears: its descriptor goes with this turn
            AnswerRefused(due.m_socket.Get(), "429 Too Many Requests", due.m_reason);
        });
    }

    // The timer waits for the first of the entries (their deadlines ascend) and hands each one
    // whose time has come to `expire`, which takes it off the front.
    template <class Entries, class Expire>
    void ArmDeadlines(boost::asio::steady_timer& timer, Entries& entries, Expire expire) {
        timer.expires_at(entries.front().m_deadline);
        timer.async_wait(m_alive->Wrap<void(ErrorCode)>([this, &timer, &entries, expire](ErrorCode ec) {
            if (ec) return;
            const Clock::time_point now = Clock::now();
            while (!entries.empty() && entries.front().m_deadline <= now) expire();
            if (!entries.empty()) ArmDeadlines(timer, entries, expire);
        }));
    }

    void ReleaseAccountPlace(const std::optional<Peer>& peer) {
        const std::lock_guard<std::mutex> lock(m_lock);
        ReleaseAccountPlaceLocked(peer);
    }

    void ReleaseAccountPlaceLocked(const std::optional<Peer>& peer) {
        if (!peer) return;
        const auto it = m_waitingOf.find(peer->m_group);
        if (it == m_waitingOf.end()) return;
        if (--it->second == 0) m_waitingOf.erase(it);
    }

    // The owner hears of a connection only once it is a WebSocket: one that never completes
    // its upgrade ends in the handshake time-out here, holding none of the owner's slots.
    void StartUpgrade(WsSocket socket, const std::optional<Peer>& peer) {
        // Room is made rather than the newcomer refused, so silent connections cannot keep a real
        // client out however many arrive; it is made by the account that has the most in the
        // upgrade (its oldest), so no set of accounts can take every place from another (the
        // uids without an account count as one). An exempt connection is never made room of:
        // one arriving when only those hold the places goes over the bound, another is refused.
        // A flood closes one connection after another: one line a run for the host. Each
        // closed one is answered why.
        while (!m_upgrading.empty() && m_upgrading.size() >= m_opt.m_maxUpgradingSockets) {
            const auto oldest = OldestOfTheMost(m_upgrading, peer);
            if (oldest == m_upgrading.end()) {
                if (Exempt(peer)) break;
                if (m_upgradeEvictions.Refused(UidOf(peer))) {
                    m_log->Add(ObLogV2::TagWarning(), "{} connections are in the WebSocket upgrade: a new one is closed{}",
                               m_upgrading.size(), RunOf(UidOf(peer)));
                }
                AnswerRefused(socket.native_handle(), "503 Service Unavailable", UpgradeFullReason());
                ReleaseAccountPlace(peer);
                return;
            }
            if (m_upgradeEvictions.Refused(UidOf(oldest->m_peer))) {
                m_log->Add(ObLogV2::TagWarning(), "{} connections are in the WebSocket upgrade: the oldest {}is closed{}",
                           m_upgrading.size(), oldest == FirstEvictable(m_upgrading) ? "" : "of the account with the most ",
                           RunOf(UidOf(oldest->m_peer)));
            }
            WsSocket& evicted = oldest->m_socket ? *oldest->m_socket : oldest->m_stream->next_layer().next_layer();
            AnswerRefused(evicted.native_handle(), "503 Service Unavailable", UpgradeFullReason());
            ReleaseAccountPlace(oldest->m_peer);
            m_upgrading.erase(oldest);
        }
        const std::uint64_t id = ++m_lastId;
        if (m_opt.m_acceptApart) return StartRequestRead(id, std::move(socket), peer);
        auto stream = std::make_unique<WsStream>(std::move(socket));
        PrepareAcceptedStream(*stream, m_settings);
        WsStream& upgrading = *stream;
        m_upgrading.push_back(UpgradingSocket{id, std::move(stream), peer, nullptr, nullptr, {}});
        upgrading.async_accept(m_alive->Wrap<void(ErrorCode)>([this, id](ErrorCode ec) { OnUpgraded(id, ec); }));
    }

    std::string UpgradeFullReason() const {
        return fmt::format("the {} places in the WebSocket upgrade are taken: the connection is closed to make room\n",
                           m_opt.m_maxUpgradingSockets);
    }

    // Reads the upgrade request up to the end of its headers (with whatever follows it in the
    // same reads), within the handshake time-out; the claimer answers it.
    void StartRequestRead(std::uint64_t id, WsSocket socket, const std::optional<Peer>& peer) {
        auto reading = std::make_unique<WsSocket>(std::move(socket));
        auto request = std::make_shared<std::string>();
        WsSocket& from = *reading;
        m_upgrading.push_back(UpgradingSocket{id, nullptr, peer, std::move(reading), request,
                                              Clock::now() + m_opt.m_handshakeTimeout});
        if (m_upgrading.size() == 1) ArmUpgradeTimer();
        // The buffer is the handler's as well: a read closed to make room still ends in it.
        boost::asio::async_read_until(from, boost::asio::dynamic_buffer(*request, c_maxRequestBytes), "\r\n\r\n",
                                      m_alive->Wrap<void(ErrorCode, std::size_t)>(
                                          [this, id, request](ErrorCode ec, std::size_t) { OnRequestRead(id, ec); }));
    }

    void OnRequestRead(std::uint64_t id, const ErrorCode& ec) {
        auto it = m_upgrading.begin();
        while (it != m_upgrading.end() && it->m_id != id) ++it;
        if (it == m_upgrading.end()) return;  // closed to make room, or timed out
        UpgradingSocket read = std::move(*it);
        m_upgrading.erase(it);
        if (ec) return ReportFailedUpgrade(read.m_peer, ec);
        // Out of this context: the claimer's own takes it.
        ErrorCode addressEc;
        const bool v6 = read.m_socket->local_endpoint(addressEc).address().is_v6();
        ErrorCode releaseEc;
        Platform::UniqueFd fd(read.m_socket->release(releaseEc));
        if (addressEc || releaseEc) return ReportFailedUpgrade(read.m_peer, addressEc ? addressEc : releaseEc);
        ToPending(PendingSocket{id, nullptr, {}, read.m_peer, std::move(fd), v6, std::move(*read.m_request)});
    }

    // Deadlines ascend in acceptance order.
    void ArmUpgradeTimer() {
        ArmDeadlines(m_upgradeTimer, m_upgrading, [this] {
            const std::optional<Peer> peer = m_upgrading.front().m_peer;
            m_upgrading.pop_front();  // closes it: its read ends cancelled and finds nothing
            ReportFailedUpgrade(peer, boost::asio::error::timed_out);
        });
    }

    // Any number of accounts may connect and leave in a loop: with accounts counted, one line a
    // run for the host.
    void ReportFailedUpgrade(const std::optional<Peer>& peer, const ErrorCode& ec) {
        const std::optional<std::uint32_t> account = UidOf(peer);
        if (!account || m_failedUpgrades.Refused(*account)) {
            m_log->Add(ObLogV2::TagInfo(), "A connection did not complete the WebSocket upgrade: {} | {}{}", ec.value(),
                       DescriptionOf(ec),
                       account ? fmt::format(" (uid {}; further ones are only counted)", *account)
                               : std::string());
        }
        ReleaseAccountPlace(peer);
    }

    template <class Places>
    static typename Places::iterator FirstEvictable(Places& places) {
        return std::find_if(places.begin(), places.end(), [](const auto& place) { return !Exempt(place.m_peer); });
    }

    // Of the group (connections without a peer told count as one) that has the most in places
    // (the newcomer's counted one more), its oldest; exempt places are neither counted nor
    // taken. The end when every place is exempt.
    template <class Places>
    static typename Places::iterator OldestOfTheMost(Places& places, const std::optional<Peer>& newcomer) {
        const auto first = FirstEvictable(places);
        if (first == places.end()) return first;
        std::unordered_map<std::optional<std::uint32_t>, std::size_t> counts;
        for (const auto& place : places) {
            if (!Exempt(place.m_peer)) ++counts[GroupOf(place.m_peer)];
        }
        if (!Exempt(newcomer)) ++counts[GroupOf(newcomer)];
        std::optional<std::uint32_t> most = GroupOf(first->m_peer);
        for (const auto& [group, count] : counts) {
            if (count > counts[most]) most = group;
        }
        auto it = first;
        while (it != places.end() && (Exempt(it->m_peer) || GroupOf(it->m_peer) != most)) ++it;
        return it != places.end() ? it : first;  // the newcomer's group holds the most: the oldest
    }

    // Of the pending connections, the newest of a group that has at least two more than the
    // newcomer's group would have with it (any group's, for an exempt newcomer); none when the
    // newcomer's group holds as many. Exempt ones are never taken.
    std::optional<std::deque<PendingSocket>::iterator> PendingToClose(const std::optional<Peer>& newcomer) {
        if (!newcomer) return std::nullopt;
        std::unordered_map<std::uint32_t, std::size_t> counts;
        for (const PendingSocket& p : m_pending) {
            if (p.m_peer && !p.m_peer->m_exempt) ++counts[p.m_peer->m_group];
        }
        const std::size_t newcomerHolds = newcomer->m_exempt ? 0 : counts[newcomer->m_group];
        std::optional<std::uint32_t> most;
        for (const auto& [group, count] : counts) {
            if ((newcomer->m_exempt || group != newcomer->m_group) && (!most || count > counts[*most])) most = group;
        }
        if (!most || (!newcomer->m_exempt && newcomerHolds + 2 > counts[*most])) return std::nullopt;
        for (auto it = m_pending.end(); it != m_pending.begin();) {
            --it;
            if (it->m_peer && !it->m_peer->m_exempt && it->m_peer->m_group == *most) return it;
        }
        return std::nullopt;
    }

    void OnUpgraded(std::uint64_t id, const ErrorCode& ec) {
        auto it = m_upgrading.begin();
        while (it != m_upgrading.end() && it->m_id != id) ++it;
        if (it == m_upgrading.end()) return;  // closed to make room
        std::unique_ptr<WsStream> stream = std::move(it->m_stream);
        const std::optional<Peer> peer = it->m_peer;
        m_upgrading.erase(it);
        if (ec) return ReportFailedUpgrade(peer, ec);
        ToPending(PendingSocket{id, std::move(stream), {}, peer, {}, false, {}});
    }

    // The connection waits to be claimed, unless the pending places are full and its group
    // holds as many as any other; its owner hears of it. An exempt one always waits.
    void ToPending(PendingSocket socket) {
        std::unique_lock<std::mutex> lock(m_lock);
        const std::optional<Peer> peer = socket.m_peer;
        CloseExpired();
        if (m_pending.size() >= m_opt.m_maxPendingSockets) {
            // A group that holds fewer takes the place of the newest of the group that holds
            // the most; otherwise the newcomer goes. One line a run for the host; each closed
            // one is told why.
            const auto taken = PendingToClose(peer);
            if (taken || !Exempt(peer)) {
                const std::optional<std::uint32_t> closed = UidOf(taken ? (*taken)->m_peer : peer);
                if (m_pendingRefusals.Refused(closed)) {
                    m_log->Add(ObLogV2::TagWarning(), "{} connections wait to be claimed: {} is closed{}",
                               m_pending.size(), taken ? "the newest of the account with the most" : "a new one",
                               RunOf(closed));
                }
            }
            const std::string reason = fmt::format(
                "the {} places of connections waiting to be taken are full: the connection is closed to make room\n",
                m_opt.m_maxPendingSockets);
            if (!taken && !Exempt(peer)) {
                ReleaseAccountPlaceLocked(peer);
                AnswerClosed(socket, reason);
                return;
            }
            if (taken) {
                ReleaseAccountPlaceLocked((*taken)->m_peer);
                AnswerClosed(**taken, reason);
                m_pending.erase(*taken);  // its owner's claim finds nothing
            }
        }
        const std::uint64_t id = socket.m_id;
        socket.m_deadline = Clock::now() + m_opt.m_pendingTimeout;
        m_pending.push_back(std::move(socket));
        if (m_pending.size() == 1) ArmPendingTimer();
        lock.unlock();
        WebSockHandle handle(m_funcHost->MakeNonThrowing(std::function<std::shared_ptr<ClaimedSocket>()>(
                                 [this, id] { return GetPendingSocketById(id); })),
                             m_io, m_opt.m_acceptApart);
        Post(SrvEvents::Connected{handle});
    }

    // On this context's thread, or, accepting apart, on the claimer's.
    std::shared_ptr<ClaimedSocket> GetPendingSocketById(std::uint64_t id) {
        const std::lock_guard<std::mutex> lock(m_lock);
        for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
            if (it->m_id != id) continue;
            auto claimed = std::make_shared<ClaimedSocket>(ClaimedSocket{
                std::move(it->m_stream), m_settings, std::move(it->m_socket), it->m_v6, std::move(it->m_request)});
            ReleaseAccountPlaceLocked(it->m_peer);
            m_pending.erase(it);
            return claimed;
        }
        return nullptr;  // claimed before, or closed for waiting too long
    }

    // With the lock held.
    void ArmPendingTimer() {
        m_pendingTimer.expires_at(m_pending.front().m_deadline);
        m_pendingTimer.async_wait(m_alive->Wrap<void(ErrorCode)>([this](ErrorCode ec) {
            if (ec) return;
            const std::lock_guard<std::mutex> lock(m_lock);
            CloseExpired();
            if (!m_pending.empty()) ArmPendingTimer();
        }));
    }

    // With the lock held.
    void CloseExpired() {
        const Clock::time_point now = Clock::now();
        while (!m_pending.empty() && m_pending.front().m_deadline <= now) {
            m_log->Add(ObLogV2::TagWarning(), "A connection was not claimed in time: closed");
            ReleaseAccountPlaceLocked(m_pending.front().m_peer);
            AnswerClosed(m_pending.front(), fmt::format("the connection was not taken in {} ms\n",
                                                        m_opt.m_pendingTimeout.count()));
            m_pending.pop_front();
        }
    }

    // A waiting connection closed unclaimed hears why: an HTTP answer where its request is not
    // answered yet (accepting apart), else a close frame.
    static void AnswerClosed(PendingSocket& socket, const std::string& reason) {
        if (socket.m_socket) {
            AnswerRefused(socket.m_socket.Get(), "503 Service Unavailable", reason);
        } else if (socket.m_stream) {
            CloseUpgraded(*socket.m_stream, reason.substr(0, reason.size() - 1));
        }
    }

    void Post(const WsSrvEvent& event) { static_cast<void>(m_callback.Call(event)); }

    // Runs that have ended are written by the next event.
    void FlushRefusalRuns() {
        m_accountRefusals.Flush();
        m_rateRefusals.Flush();
        m_failedUpgrades.Flush();
        m_upgradeEvictions.Flush();
        m_pendingRefusals.Flush();
    }

    WebSockLog m_log;
    AsioUtils::IoContextRef m_io;
    WebSockSrvOptions m_opt;
    AcceptedSocketSettings m_settings;
    WsSrvEventRef m_callback;
    std::vector<ListenQueue> m_queues;  // on one port, at least one
    boost::asio::steady_timer m_pendingTimer;
    boost::asio::steady_timer m_upgradeTimer;  // accepting apart: the requests' time-out
    boost::asio::steady_timer m_heldTimer;
    std::deque<HeldRefusal> m_held;  // in refusal order, so deadlines ascend
    boost::asio::steady_timer m_answerTimer;
    std::map<std::uint64_t, AwaitedAnswer> m_awaitingAnswers;  // by id: deadlines ascend
    std::deque<UpgradingSocket> m_upgrading;  // in acceptance order
    // A server that accepts apart is claimed from other threads: the lock keeps the pending
    // connections and the accounts' counts (and the pending timer's arming).
    std::mutex m_lock;
    std::deque<PendingSocket> m_pending;      // in upgrade order, so deadlines ascend
    std::unordered_map<std::uint32_t, std::size_t> m_waitingOf;  // upgrading or pending, by account
    std::unordered_multimap<std::uint32_t, std::uint64_t> m_awaitingByUid;  // m_awaitingAnswers' ids
    // Peers that keep knocking, of any number of uids, must not decide how much is logged: one
    // line a run for the host each.
    ObLogV2::AccountRefusalRuns m_accountRefusals{m_log.Node(), ObLogV2::TagWarning(),
                                                  "connections closed over their account's cap"};
    std::shared_ptr<AcceptRates> m_rates{RatesOf(m_opt)};  // maybe shared with the host's other listeners
    std::shared_ptr<void> m_answers;  // hears the user database's answers (OnAnswered)
    ObLogV2::AccountRefusalRuns m_rateRefusals{m_log.Node(), ObLogV2::TagWarning(),
                                               "connections closed over their account's rate"};
    ObLogV2::AccountRefusalRuns m_failedUpgrades{m_log.Node(), ObLogV2::TagInfo(),
                                                 "connections that did not complete the WebSocket upgrade"};
    // The host-wide places (in the upgrade, waiting to be claimed) taken: a flood makes one
    // refusal a connection, one line a run for the host.
    ObLogV2::AccountRefusalRuns m_upgradeEvictions{m_log.Node(), ObLogV2::TagWarning(),
                                                   "connections closed as the oldest in the WebSocket upgrade"};
    ObLogV2::AccountRefusalRuns m_pendingRefusals{m_log.Node(), ObLogV2::TagWarning(),
                                                  "connections closed as too many waited to be claimed"};
    std::uint64_t m_lastId = 0;
    std::unique_ptr<Utils::FuncHostT<Platform::Mutex>> m_funcHost;
    std::unique_ptr<Alive> m_alive;
};

}  // namespace

std::unique_ptr<Utils::IVirtualDestroy> CreateWsServerImpl(AsioUtils::IoContextRef& io,
                                                           const WebSockSrvOptions& options,
                                                           const WsSrvEventRef& events) {
    return std::make_unique<WsServerImpl>(io, options, events);
}

}  // namespace ObWebSock::details
