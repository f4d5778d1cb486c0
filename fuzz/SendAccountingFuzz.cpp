// The channel leg's account of what it wrote: the local peer's sends, the far side's counts
// (DataTaken) and refusals (DataRefused) with any numbers, its statuses, marked or not, and
// ends of the link, interleaved as the input says. Every send must come out answered exactly
// once (refused at once, refused by the far side, or lost with the link) or delivered:
// counted by a far side that said it counts and not refused, or taken by a far side that
// did not count when it was written (one built before the counts, which answers nothing).
// The far side's word, in the leg's one rule: it counts from its first marked status or
// record on, whatever it said before; it does not count from an unmarked first status until
// then; a send written while it did not count (or before such a first status) is delivered
// unless the far side refused it, even once it counts later.
#include <cstdint>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include <boost/make_shared.hpp>

#include "FuzzSupport.h"
#include "ObLogV2/ObLogLevelsV2.h"
#include "ObLogV2/ObLogRootV2.h"
#include "VelorinVdi/Common/VdiLeg.h"

namespace {

using namespace VelorinVdi;
using MediaBridgeControl::TranspState;

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

class Link : public MediaBridgeControl::IMbcTransp {
public:
    explicit Link(MediaBridgeControl::IMbcTranspEvents& events) : m_events(events) {}
    void SendData(const Utils::ByteArray&) override {}
    MediaBridgeControl::TranspStateInfo GetTranspInfo() override {
        return {m_connected ? TranspState::Connected : TranspState::Disconnected, L"", L""};
    }
    void Disconnect(bool) override {}

    void SetConnected(bool connected) {
        m_connected = connected;
        m_events.OnStateChanged();
    }
    bool Connected() const { return m_connected; }

    MediaBridgeControl::IMbcTranspEvents& m_events;

private:
    bool m_connected = true;
};

// The hub's part: the sends the leg gives back as lost and the far side's refusals.
struct Hub : Common::IVdiLegEvents {
    void VchState(const MediaBridgeControl::TranspStateInfo&) override {}
    void VchPack(const MbProtocol::Packet& packet) override {
        if (const auto refused = packet.As<VirtChTunnel::DataRefused>()) ++m_answers[refused->m_id];
    }
    void VchDataLost(const std::vector<std::int64_t>& ids, const std::wstring&) override {
        for (const std::int64_t id : ids) ++m_answers[id];
    }
    std::map<std::int64_t, int> m_answers;
};

// One send as the far side saw it.
struct Written {
    std::int64_t m_id;
    std::uint64_t m_connection;
    std::uint64_t m_number;  // in its connection, from 1
    bool m_kept;             // for an answer at the link's end, should the far side count then
};

// What the far side of a connection has said of its counting.
enum class Word { None, Counts, DoesNotCount };

// Sends in a burst: a few hundred bytes of input reach the most kept for a silent far side.
constexpr int c_burst = 256;

struct Logs {
    Logs() {
        Fuzz::Silence(root);
        log.SetLevel(ObLogV2::LevelToMask(16), true);
    }
    ObLogV2::LogRoot root;
    ObLogV2::Log log{root.RootNode(), "Leg", ObLogV2::CtorMode::Unique, ObLogV2::ChildrenDetach::Forbid};
};

ObLogV2::Log& TheLog() {
    static Logs* const logs = new Logs();
    return logs->log;
}

// The far side: packs what it sends as the endpoint side does.
struct FarPacker : VirtChTunnel::IOwner {
    explicit FarPacker(ObLogV2::Log& log) : m_proto(*this, false, log) {}
    void OnPacket(const MbProtocol::Packet&) override {}
    void SendRaw(const Utils::ByteArray& packet) override { m_packed = packet; }
    template <class T>
    Utils::ByteArray Pack(const T& object, std::uint32_t context = 0) {
        m_proto.Endpoint().Send(MbProtocol::ContextId(context), MbProtocol::ContextId(0), object);
        return m_packed;
    }
    VirtChTunnel::VirtChProto m_proto;
    Utils::ByteArray m_packed;
};

}  // namespace

VDI_FUZZ_TARGET {
    Fuzz::SetUp();
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::size_t pos = 0;
    const auto next = [&]() -> std::uint8_t { return pos < bytes.size() ? static_cast<std::uint8_t>(bytes[pos++]) : 0; };
    ObLogV2::Log& log = TheLog();
    Hub hub;
    Link* link = nullptr;
    Common::VdiLeg leg(
        true, log, hub,
        [&](ObLogV2::Log&, MediaBridgeControl::IMbcTranspEvents& events) {
            auto made = boost::make_shared<Link>(events);
            link = made.get();
            return Common::TranspResult{{}, made};
        },
        [] { return false; });
    FarPacker far(log);

    std::vector<Written> written;
    std::map<std::int64_t, int> refusedAtOnce;
    std::uint64_t connection = 1;
    std::uint64_t number = 0;     // written on this connection
    Word word = Word::None;       // the far side's, on this connection
    bool statusSeen = false;      // a status came on this connection
    std::map<std::int64_t, bool> countedByFar;         // our ids a count covered when it came
    std::map<std::uint64_t, bool> countingOf;          // per connection: the far side counted
    std::map<std::int64_t, bool> refusedByFar;         // our ids the far side refused
    std::int64_t nextId = 1;

    const auto endConnection = [&] {
        countingOf[connection] = word == Word::Counts;
        link->SetConnected(false);
        ++connection;
        number = 0;
        word = Word::None;
        statusSeen = false;
    };
    const auto fromFar = [&](const Utils::ByteArray& bytes) { link->m_events.OnRecvData(bytes); };

    while (pos < bytes.size()) {
        const std::uint8_t op = next();
        switch ((op & 0x7F) % 6) {
            case 0:  // the peer sends once, or a burst (to reach what may wait for the far side's word)
                for (int i = (op & 0x80) != 0 ? c_burst : 1; i > 0; --i) {
                    VirtChTunnel::Data send;
                    send.m_id = nextId++;
                    send.m_strData = "x";
                    if (leg.Send(send)) {
                        written.push_back(Written{send.m_id, connection, ++number, word != Word::DoesNotCount});
                    } else {
                        // Only with the link down, or with as many kept as may wait for the far side's word.
                        Check(!link->Connected() ||
                              (word == Word::None && leg.TrackedData() == Common::VdiLeg::c_unsaidKeptMax));
                        ++refusedAtOnce[send.m_id];  // the hub answers a refused send at once
                    }
                }
                break;
            case 1: {  // a count, any number
                if (!link->Connected()) break;
                VirtChTunnel::DataTaken taken;
                taken.m_count = next() | (op & 0x80 ? std::uint64_t(next()) << 8 : 0);
                word = Word::Counts;
                for (const Written& w : written) {
                    if (w.m_connection == connection && w.m_number <= taken.m_count) countedByFar[w.m_id] = true;
                }
                fromFar(far.Pack(taken));
                break;
            }
            case 2: {  // a refusal: of a send of this connection, or of any number
                if (!link->Connected()) break;
                VirtChTunnel::DataRefused refused;
                const std::uint8_t which = next();
                std::vector<std::int64_t> mine;
                for (const Written& w : written) {
                    if (w.m_connection == connection && !refusedByFar[w.m_id]) mine.push_back(w.m_id);
                }
                if ((op & 0x80) != 0 || mine.empty()) {
                    refused.m_id = -1000 - which;  // never one of ours
                } else {
                    refused.m_id = mine[which % mine.size()];
                    refusedByFar[refused.m_id] = true;
                }
                refused.m_reason = "no room";
                word = Word::Counts;
                fromFar(far.Pack(refused));
                break;
            }
            case 3:  // a status, marked or not
                if (!link->Connected()) break;
                if ((op & 0x80) != 0) {
                    word = Word::Counts;
                } else if (!statusSeen && word == Word::None) {
                    word = Word::DoesNotCount;  // nothing written to it so far is kept
                    for (Written& w : written) {
                        if (w.m_connection == connection) w.m_kept = false;
                    }
                }
                statusSeen = true;
                fromFar(far.Pack(VirtChTunnel::RemoteSideStatus{},
                                 (op & 0x80) != 0 ? Common::c_contextMagic | Common::c_contextMagicCounts : 0));
                break;
            case 4:  // the link ends
                if (link->Connected()) endConnection();
                break;
            case 5:  // a new connection
                if (!link->Connected()) link->SetConnected(true);
                break;
        }
    }
    if (link->Connected()) endConnection();

    for (const auto& [id, times] : refusedAtOnce) Check(times == 1 && hub.m_answers.count(id) == 0);
    for (const Written& w : written) {
        const int answers = hub.m_answers.count(w.m_id) ? hub.m_answers.at(w.m_id) : 0;
        bool delivered = false;
        if (!countingOf[w.m_connection] || !w.m_kept) {
            delivered = !refusedByFar[w.m_id];  // a far side that does not count takes what it gets
        } else {
            delivered = countedByFar[w.m_id] && !refusedByFar[w.m_id];
        }
        Check(answers + (delivered ? 1 : 0) == 1);
    }
    return 0;
}
