/*
 * Two session connections are joined back to back here, and what happens to them is turned into
 * events for a flow. Each Transp is both the transport below its connection and the owner above
 * it: bytes the connection writes go through Send to the opposite side's transport owner, and
 * session callbacks go through Report to the event writer. Both directions are posted as messages,
 * so a callback returns before its effect is seen. The two sides must be bound to each other
 * before the first posted Connect or Send runs, which the Connection constructor ensures.
 */
#include "Tests/SessTranspLayerTests/StlExEnv.h"

#include <memory>

#include "ESS/Assert.h"
#include "SessTranspLayer/IStlTransport.h"
#include "SessTranspLayer/StlConfig.h"
#include "SessTranspLayer/StlConnection.h"
#include "iCore/MsgObject.h"
#include "iCore/MsgObjectPostProvider.h"

namespace SessTranspLayerTests {

namespace {

const char* SideName(ConnectionMode side) {
    switch (side) {
    case cmServer: return "cmServer";
    case cmClient: return "cmClient";
    }
    return "";
}

class Transp : public iCore::MsgObject,
               public ITransp,
               public SessTranspLayer::IStl2Owner,
               public SessTranspLayer::IStlTransport,
               public SessTranspLayer::StlConnectionDebugger {
public:
    Transp(const Params& params, IEventWriter<SessTranspLayerTests::Event>& events, ConnectionMode side)
        : iCore::MsgObject(NotOwned), m_pEvents(&events), m_side(side), m_host(*this) {
        SessTranspLayer::StlConfig config;
        config.m_mode = side;
        config.m_maxPacketSize = 1024;
        config.m_respTimeoutMs = 300;
        config.m_pingPeriodMs = 2000;
        config.m_fragTimeoutEnabled = params.m_fragTimeoutEnabled;
        // Without the fragment time-out, m_fragTimeoutMs keeps the default of StlConfig.
        if (params.m_fragTimeoutEnabled) config.m_fragTimeoutMs = params.m_fragTimeoutMs;
        // Passed twice: once as the session's owner, once as its transport. The member
        // initialisers have all run by now, so a SetUser made during this construction is not
        // overwritten afterwards.
        m_conn = std::make_unique<SessTranspLayer::StlConnection>(config, events.GetLog(), *this, *this);
    }

    // Ends the connection while every other member still exists; in the default order m_pOpposite
    // and m_pTranspOwner, declared after it, would go first.
    ~Transp() override { m_conn.reset(); }

    Utils::CtRefImpl::CrossThreadRef<ITransp*> MakeRef() { return m_host.CreateRef(static_cast<ITransp*>(this)); }

    // Binds once only. Connect is posted, not called, so that the other side has its own pointer
    // set before any traffic starts.
    void BindTo(Transp& opposite) {
        ESS_ASSERT(!m_pOpposite);
        m_pOpposite = &opposite;
        PostLambda([this] { m_conn->Connect(); });
    }

    // ITransp
    void SendFragmented(const Utils::ByteArray& data, const Fragmentation& frag) override {
        // Captures copies, since the caller's arguments may be gone when the message runs.
        PostLambda([this, data, frag] { DoSend(data, frag); });
    }
    void Connect() override {
        PostLambda([this] { m_conn->Connect(); });
    }

    // IStlTransport
    bool IsConnected() override { return true; }
    void SetUser(SessTranspLayer::IStlTransport2Owner& owner) override {
        ESS_ASSERT(!m_pTranspOwner);
        m_pTranspOwner = &owner;
        // Posted so that the owner is not called back from inside its own SetUser call.
        PostLambda([this] {
            ESS_ASSERT(m_pTranspOwner);
            m_pTranspOwner->OnTransportConnected();
        });
    }
    void Send(const Utils::ByteArray& data) override {
        // The asserts run at delivery: the peer and its owner need not be there when the data is
        // written, only when it arrives.
        PostLambda([this, data] {
            ESS_ASSERT(m_pOpposite);
            ESS_ASSERT(m_pOpposite->m_pTranspOwner);
            m_pOpposite->m_pTranspOwner->OnTransportData(data);
        });
    }

    // IStl2Owner
    void Connected(std::uint64_t) override { Report(TranspConnection{{m_side}, true, SessTranspLayer::DiscCause::dcDiscByUser}); }
    void ReceiveData(const Utils::ByteArray& data, std::uint64_t) override { Report(TranspRecv{{m_side}, data}); }
    void Disconnected(SessTranspLayer::DiscCause cause, std::uint64_t) override {
        Report(TranspConnection{{m_side}, false, cause});
    }

private:
    // Event holds the TranspEvent variant as a whole, so a reader waits for TranspEvent and then
    // looks inside it.
    void Report(const TranspEvent& ev) {
        PostLambda([this, ev] { m_pEvents->Write(SessTranspLayerTests::Event(ev)); });
    }

    void DoSend(const Utils::ByteArray& data, const Fragmentation& frag) {
        // A single portion takes the connection's normal path; m_order and m_intervalMs are
        // ignored.
        if (frag.m_portions == 1) {
            m_conn->SendData(data);
            return;
        }
        const std::vector<Utils::ByteArray> parts = Split(m_conn->GetRawPacket(data), frag.m_portions);
        // Walks m_order, not the portions, and the delay follows the position k. Order {0, 1} at
        // 125 ms sends portion 0 after 0 ms and portion 1 after 125 ms; order {1} of two portions
        // sends only the second, at once.
        for (std::size_t k = 0; k < frag.m_order.size(); ++k) {
            const std::size_t index = frag.m_order[k];
            ESS_ASSERT(index < parts.size());
            const Utils::ByteArray part = parts[index];
            PostDelayed([this, part] { Send(part); }, frag.m_intervalMs * static_cast<int>(k), false);
        }
    }

    IEventWriter<SessTranspLayerTests::Event>* m_pEvents;
    const ConnectionMode m_side;
    Utils::CtRefImpl::CrossThreadRefHostEx<1> m_host;
    std::unique_ptr<SessTranspLayer::StlConnection> m_conn;
    Transp* m_pOpposite = nullptr;
    SessTranspLayer::IStlTransport2Owner* m_pTranspOwner = nullptr;
};

// The pair, owned by the flow's thread: destroyed when the check ends.
class Connection : public iCore::MsgObject {
public:
    Connection(const Params& params, IEventWriter<SessTranspLayerTests::Event>& events)
        : iCore::MsgObject(ThreadOwned), m_cli(params, events, cmClient), m_srv(params, events, cmServer) {
        IEventWriter<SessTranspLayerTests::Event>* pEvents = &events;
        // The budget runs from construction, before the sides connect. Zero or a negative value
        // gives a delay of 0.
        PostDelayed([pEvents] { pEvents->Write(SessTranspLayerTests::Event(SessTranspLayerTests::Timeout{})); }, params.m_timeoutMs > 0 ? params.m_timeoutMs : 0,
                    false);
        m_cli.BindTo(m_srv);
        m_srv.BindTo(m_cli);
    }

    Control MakeControl() { return Control{m_cli.MakeRef(), m_srv.MakeRef()}; }

private:
    Transp m_cli;
    Transp m_srv;
};

}  // namespace

std::ostream& operator<<(std::ostream& out, const Timeout&) { return out << "Timeout"; }

std::ostream& operator<<(std::ostream& out, const TranspConnection& ev) {
    out << "TranspConn " << (ev.m_connected ? "true" : "false");
    // The cause is printed for a disconnect only; in a connected event it is just a filler.
    if (!ev.m_connected) out << ' ' << ev.m_cause.ToString();
    return out << " from " << SideName(ev.m_src);
}

std::ostream& operator<<(std::ostream& out, const TranspRecv& ev) {
    return out << "TranspRecv " << ev.m_data.Size() << " bytes from " << SideName(ev.m_src);
}

// Keeps no pointer to the new object, which is created as ThreadOwned; the caller gets only the
// two references.
Control CreateConnection(const Params& params, IEventWriter<SessTranspLayerTests::Event>& events) {
    return (new Connection(params, events))->MakeControl();
}

std::vector<Utils::ByteArray> Split(const Utils::ByteArray& data, std::size_t parts) {
    ESS_ASSERT(parts > 0);
    ESS_ASSERT(data.Size() >= parts);
    const std::size_t d = data.Size() / parts;
    std::vector<Utils::ByteArray> out;
    for (std::size_t i = 0; i < parts; ++i) {
        // 10 bytes in 3 parts give d = 3 and lengths 3, 3 and 10 - 3 * 2 = 4. The assert on the
        // size keeps d at 1 or more, so no piece is empty.
        const std::size_t len = i + 1 < parts ? d : data.Size() - d * (parts - 1);
        out.emplace_back(data.Data() + i * d, len, 0);
    }
    return out;
}

}  // namespace SessTranspLayerTests
