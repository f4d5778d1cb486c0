#pragma once

// The environment of the extended session-layer checks: a client and a server connection
// back to back over an in-memory transport on the flow driver's thread. A side can send one
// serialised packet in portions, in any order, with pauses between them, or leave portions
// out; every session event reaches the check through the flow.

#include <cstddef>
#include <ostream>
#include <vector>

#include <boost/variant.hpp>

#include "SessTranspLayer/StlCmd.h"
#include "Tests/SessTranspLayerTests/iCoreSyncFlow.h"
#include "Utils/ByteArray.h"
#include "Utils/CrossThreadRef.h"
#include "Utils/IBasicInterface.h"

namespace SessTranspLayerTests {

enum ConnectionMode { cmServer = 0, cmClient = 1 };

struct Timeout {};

struct TranspBase {
    ConnectionMode m_src = cmServer;
};

struct TranspConnection : TranspBase {
    bool m_connected = false;
    SessTranspLayer::DiscCause m_cause;
};

struct TranspRecv : TranspBase {
    Utils::ByteArray m_data;
};

using TranspEvent = boost::variant<TranspConnection, TranspRecv>;
using Event = boost::variant<Timeout, TranspEvent>;

std::ostream& operator<<(std::ostream& out, const Timeout&);
std::ostream& operator<<(std::ostream& out, const TranspConnection& ev);
std::ostream& operator<<(std::ostream& out, const TranspRecv& ev);

struct Params {
    int m_timeoutMs = 0;  // the whole check's time budget
    bool m_fragTimeoutEnabled = false;
    int m_fragTimeoutMs = 0;
};

// How one payload goes out: the serialised packet cut into m_portions, sent in m_order (a
// portion not listed is never sent), m_intervalMs apart. One portion: an ordinary send.
struct Fragmentation {
    std::size_t m_portions = 1;
    std::vector<std::size_t> m_order;
    int m_intervalMs = 0;
};

class ITransp : public Utils::IBasicInterface {
public:
    virtual void SendFragmented(const Utils::ByteArray& data, const Fragmentation& frag) = 0;
    virtual void Connect() = 0;
};

struct Control {
    Utils::CtRefImpl::CrossThreadRef<ITransp*> m_cli;
    Utils::CtRefImpl::CrossThreadRef<ITransp*> m_srv;
};

using Flow = SyncFlow<Event, Params, Control>;
using Reader = IEventReader<Event>;

// The asynchronous entry of every extended check: the pair, on the flow's thread.
Control CreateConnection(const Params& params, IEventWriter<Event>& events);

// data cut into parts pieces of size / parts bytes, the last one taking the rest.
std::vector<Utils::ByteArray> Split(const Utils::ByteArray& data, std::size_t parts);

}  // namespace SessTranspLayerTests
