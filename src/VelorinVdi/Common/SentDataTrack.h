#pragma once

// The Data records written to the current connection of the channel's link that the far
// bridge has not counted as taken yet (its DataTaken records), so that when the connection
// ends the "send"s they came from are answered instead of lost unseen. Only their ids are
// kept: a record is never written twice. A record whose packet ends more than
// c_keptBytesMax before the end of the last one written counts as taken, so that a far side
// whose counts are held up (or that never sends them) costs a bounded amount: the far side
// reads the link in order, and far fewer bytes than that are ever on their way through it.
// Towards a far side known not to count (KeepNone) nothing is kept at all: only the number
// of records written goes on, until it says that it counts after all (KeepFromNow): the
// records written from then on are kept again. Used on the hub's thread.
//
//     if (!track.Fits(packet.Size())) ...       // one more would make an older one count as taken
//     track.Written(data.m_id, packet.Size());  // per Data record handed to the link
//     track.Taken(dataTaken.m_count);           // per DataTaken received
//     track.Refused(dataRefused.m_id);          // per DataRefused received: answered by it
//     track.KeepNone();                         // the far side said it does not count
//     track.KeepFromNow();                      // ... and later that it does
//     for (auto id : track.TakeAll()) ...       // the connection has ended

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace VelorinVdi::Common {

class SentDataTrack {
public:
    static constexpr std::uint64_t c_keptBytesMax = 64 * 1024 * 1024;

    // One more Data record of the connection, packetBytes long.
    void Written(std::int64_t id, std::size_t packetBytes);
    // Whether a record packetBytes long can be written without a kept one counting as taken
    // for being c_keptBytesMax behind it.
    bool Fits(std::size_t packetBytes) const;
    // The far side has taken the first count records of the connection.
    void Taken(std::uint64_t count);
    // The far side refused a record with this id: its "send" is answered by the refusal, so
    // the end of the connection must not answer it again. The oldest kept one goes.
    void Refused(std::int64_t id);
    // The far side of this connection will never count: what is kept goes, and no later
    // record of the connection is kept; WrittenCount still counts them.
    void KeepNone();
    // The far side of this connection counts after all: the records written from now on are
    // kept; those written while nothing was kept stay unkept (Unkept).
    void KeepFromNow();
    // The ids not counted as taken, in the order written; the next connection counts anew
    // and keeps its records again.
    [[nodiscard]] std::vector<std::int64_t> TakeAll();

    std::size_t Kept() const { return m_kept.size(); }
    // The Data records written to this connection, kept or not.
    std::uint64_t WrittenCount() const { return m_written; }
    // Those of them that KeepNone dropped or did not keep.
    std::uint64_t Unkept() const { return m_unkept; }

private:
    struct Entry {
        std::int64_t m_id;
        std::uint64_t m_number;     // 1 for the connection's first record
        std::uint64_t m_streamEnd;  // the connection's record bytes up to this one's end
    };

    std::deque<Entry> m_kept;
    std::uint64_t m_written = 0;  // records of the connection
    std::uint64_t m_bytes = 0;    // their packets' bytes
    std::uint64_t m_unkept = 0;   // records of the connection dropped by KeepNone or not kept after it
    bool m_keeping = true;        // false once the far side is known not to count
};

}  // namespace VelorinVdi::Common
