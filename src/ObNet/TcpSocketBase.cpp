#include "ObNet/TcpSocketBase.h"

#include <atomic>
#include <cstddef>
#include <iterator>
#include <mutex>
#include <utility>
#include <vector>

#include "ESS/Assert.h"
#include "ESS/Exceptions.h"
#include "iCore/MsgObject.h"

namespace ObNet {

// Carries the events to the user's thread in the order they happened. An event that finds
// the previous delivery not yet taken joins it instead of waking the thread again, so a
// busy user takes a run of reads at once. An event of a dropped connection (posted before
// the last Disconnect, an older generation) is dropped there.
class TcpSocketBase::MsgQueue : public iCore::MsgObject {
public:
    enum class Kind : std::uint8_t { Connected, DataSent, Data, Error };

    struct Event {
        Kind m_kind = Kind::Connected;
        std::uint32_t m_generation = 0;
        const SocketIdBase* m_id = nullptr;
        boost::shared_ptr<SocketData> m_data;
        boost::shared_ptr<SocketError> m_error;
    };

    MsgQueue(iCore::MsgThread& thread, TcpSocketBase& socket) : iCore::MsgObject(thread, NotOwned), m_socket(socket) {}

    // From where the I/O runs.
    void Post(Kind kind, const SocketIdBase* id, boost::shared_ptr<SocketData> data = nullptr,
              boost::shared_ptr<SocketError> error = nullptr) {
        Event event{kind, m_generation.load(), id, std::move(data), std::move(error)};
        AddAndWake([&](std::vector<Event>& pending) { pending.push_back(std::move(event)); });
    }

    // On the user's thread, after the implementation was replaced.
    void NextGeneration() { m_generation.fetch_add(1); }

private:
    // Adds to the pending events under the lock; wakes the user's thread unless a delivery
    // is already on its way.
    template <class Add>
    void AddAndWake(Add&& add) {
        bool wake = false;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            add(m_pending);
            wake = !m_deliveryPosted;
            m_deliveryPosted = true;
        }
        if (wake) PostLambda([this] { DeliverBatch(); });
    }

    void DeliverBatch() {
        std::vector<Event> batch;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            batch.swap(m_pending);
            m_pending.swap(m_spare);  // the storage of an earlier batch: no allocation
            m_deliveryPosted = false;
        }
        std::size_t next = 0;
        try {
            while (next < batch.size()) {
                // Taken out, so that a record is let go of (and can be read into again)
                // as soon as the user has it.
                const Event event = std::move(batch[next++]);
                if (event.m_generation != m_generation.load()) continue;
                Deliver(event);
            }
        } catch (...) {
            // The events after the one whose callback threw still come, as if each had
            // had a message of its own.
            Requeue(batch, next);
            throw;
        }
        batch.clear();
        m_spare.swap(batch);
    }

    void Requeue(std::vector<Event>& batch, std::size_t from) {
        if (from == batch.size()) return;
        AddAndWake([&](std::vector<Event>& pending) {
            pending.insert(pending.begin(), std::make_move_iterator(batch.begin() + static_cast<std::ptrdiff_t>(from)),
                           std::make_move_iterator(batch.end()));
        });
    }

    void Deliver(const Event& event) {
        switch (event.m_kind) {
        case Kind::Connected: m_socket.OnConnected(event.m_id); return;
        case Kind::DataSent: m_socket.OnDataSent(event.m_id); return;
        case Kind::Data: m_socket.OnReceiveData(event.m_data); return;
        case Kind::Error: m_socket.OnError(event.m_error); return;
        }
    }

    TcpSocketBase& m_socket;
    std::atomic<std::uint32_t> m_generation{0};
    std::mutex m_lock;
    std::vector<Event> m_pending;  // guarded by m_lock
    bool m_deliveryPosted = false;  // guarded by m_lock
    std::vector<Event> m_spare;  // the user's thread only
};

TcpSocketBase::TcpSocketBase(iCore::MsgThread& thread, bool connected)
    : m_state(connected ? stConn : stDisc), m_queue(std::make_unique<MsgQueue>(thread, *this)) {}

TcpSocketBase::~TcpSocketBase() = default;

ITcpSocketToUser& TcpSocketBase::User() const {
    ESS_ASSERT(m_pObserver != 0);
    return *m_pObserver;
}

void TcpSocketBase::AssertState(ConnectionState expected) const {
    if (m_state != expected) ESS_HALT("Wrong state. Expected " + ResolveState(expected) + " Current " + ResolveState(m_state));
}

std::string TcpSocketBase::ResolveState(ConnectionState state) {
    switch (state) {
    case stDisc: return "stDisc";
    case stGoesConn: return "stGoesConn";
    case stConn: return "stConn";
    }
    throw ESS::NoReturnException();
}

void TcpSocketBase::ConnectToHost(const HostAddr& addr) {
    if (m_state == stGoesConn) Disconnect();
    AssertState(stDisc);
    m_state = stGoesConn;
    Impl().ConnectToHost(addr);
}

void TcpSocketBase::SendData(const Utils::ByteArray& data) {
    AssertState(stConn);
    Impl().SendData(data);
}

HostAddr TcpSocketBase::LocalHostInf() const {
    AssertState(stConn);
    return Impl().LocalHostInf();
}

HostAddr TcpSocketBase::PeerHostInf() const {
    AssertState(stConn);
    return Impl().PeerHostInf();
}

void TcpSocketBase::Disconnect() {
    if (m_state == stDisc) return;
    m_state = stDisc;
    ResetImpl();
    m_queue->NextGeneration();
}

void TcpSocketBase::Connected(const SocketIdBase* id) {
    m_queue->Post(MsgQueue::Kind::Connected, id);
}

void TcpSocketBase::DataSent(const SocketIdBase* id) {
    m_queue->Post(MsgQueue::Kind::DataSent, id);
}

void TcpSocketBase::ReceiveData(boost::shared_ptr<SocketData> data) {
    m_queue->Post(MsgQueue::Kind::Data, nullptr, std::move(data));
}

void TcpSocketBase::Error(boost::shared_ptr<SocketError> error) {
    m_queue->Post(MsgQueue::Kind::Error, nullptr, nullptr, std::move(error));
}

void TcpSocketBase::OnConnected(const SocketIdBase* id) {
    AssertState(stGoesConn);
    m_state = stConn;
    User().Connected(id);
}

void TcpSocketBase::OnDataSent(const SocketIdBase* id) {
    if (m_state == stConn) User().DataSent(id);
}

void TcpSocketBase::OnReceiveData(const boost::shared_ptr<SocketData>& data) {
    AssertState(stConn);
    ReceiveTaken(data->m_data.Size());  // before the user, who may disconnect and so replace the implementation
    User().ReceiveData(data);
}

void TcpSocketBase::OnError(const boost::shared_ptr<SocketError>& error) {
    if (m_state == stDisc) ESS_HALT("Wrong state. Current " + ResolveState(m_state));
    Disconnect();
    User().Error(error);
}

}  // namespace ObNet
