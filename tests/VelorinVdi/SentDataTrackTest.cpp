#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "VelorinVdi/Common/SentDataTrack.h"

namespace {

using VelorinVdi::Common::SentDataTrack;
using Ids = std::vector<std::int64_t>;

// The records written and counted taken, in turn, and what the end of the connection gives back.
TEST(SentDataTrack, TheEndGivesBackWhatWasNotCountedInOrder) {
    struct Step {
        Ids written;               // ids written, 10 bytes each
        std::uint64_t taken = 0;   // then the far side's count (0: none came)
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        Ids lost;
    };
    const Case cases[] = {
        {"nothing counted", {{{1, 2, 3}}}, {1, 2, 3}},
        {"a count covers the first", {{{1, 2, 3}, 1}}, {2, 3}},
        {"counts arrive late", {{{1, 2}}, {{3}, 2}}, {3}},
        {"an older count changes nothing", {{{1, 2, 3}, 2}, {{4}, 1}}, {3, 4}},
        {"a count beyond the written", {{{1, 2}, 5}}, {}},
        {"equal ids are kept apart", {{{-1, -1, -1}, 2}}, {-1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SentDataTrack track;
        for (const Step& step : c.steps) {
            for (const std::int64_t id : step.written) track.Written(id, 10);
            if (step.taken > 0) track.Taken(step.taken);
        }
        EXPECT_EQ(track.TakeAll(), c.lost);
        EXPECT_EQ(track.Kept(), 0u);
    }
}

// Each connection counts from its start: the count of a new one refers to its own records.
TEST(SentDataTrack, ANewConnectionCountsAnew) {
    SentDataTrack track;
    track.Written(1, 10);
    track.Written(2, 10);
    track.Taken(1);
    EXPECT_EQ(track.TakeAll(), Ids{2});
    track.Written(3, 10);
    track.Written(4, 10);
    track.Taken(1);
    EXPECT_EQ(track.TakeAll(), Ids{4});
}

// A refused record is answered by its refusal: the end does not give it back again, and the
// counts of the others still refer to their places in the connection.
TEST(SentDataTrack, ARefusedRecordIsForgottenAtOnce) {
    SentDataTrack track;
    for (const std::int64_t id : {1, 2, 3, 4, 3}) track.Written(id, 10);
    track.Refused(3);  // the oldest of the two
    track.Refused(9);  // none such
    EXPECT_EQ(track.Kept(), 4u);
    track.Taken(3);
    EXPECT_EQ(track.TakeAll(), (Ids{4, 3}));
}

// A record whose packet ends more than the bound before the last one's end counts as taken:
// a far side that never counts costs a bounded amount.
TEST(SentDataTrack, RecordsFarBehindTheLastWrittenAreForgotten) {
    SentDataTrack track;
    const std::size_t mib = 1024 * 1024;
    track.Written(1, mib);
    track.Written(2, mib);
    track.Written(3, SentDataTrack::c_keptBytesMax);  // 2 ends exactly the bound before 3 does
    EXPECT_EQ(track.Kept(), 2u);
    track.Written(4, 1);
    EXPECT_EQ(track.TakeAll(), (Ids{3, 4}));
}

// Towards a far side that will never count, nothing is kept, from then on to the end of the
// connection; the count of records written goes on; the next connection keeps its own again.
TEST(SentDataTrack, KeepNoneKeepsNothingButTheCount) {
    SentDataTrack track;
    for (const std::int64_t id : {1, 2, 3}) track.Written(id, 10);
    track.KeepNone();
    EXPECT_EQ(track.Kept(), 0u);
    for (std::int64_t id = 4; id <= 1000; ++id) track.Written(id, 10);
    EXPECT_EQ(track.Kept(), 0u);
    EXPECT_EQ(track.WrittenCount(), 1000u);
    EXPECT_TRUE(track.TakeAll().empty());
    EXPECT_EQ(track.WrittenCount(), 0u);
    track.Written(7, 10);
    EXPECT_EQ(track.Kept(), 1u);
    EXPECT_EQ(track.TakeAll(), Ids{7});
}

// A far side that said it does not count and later that it does: the records written from
// then on are kept for its count and given back at the end; those before are not, and are
// told apart as unkept.
TEST(SentDataTrack, KeepFromNowKeepsTheRecordsAfterItOnly) {
    SentDataTrack track;
    for (const std::int64_t id : {1, 2}) track.Written(id, 10);
    track.KeepNone();
    track.Written(3, 10);
    track.KeepFromNow();
    for (const std::int64_t id : {4, 5, 6}) track.Written(id, 10);
    EXPECT_EQ(track.Kept(), 3u);
    EXPECT_EQ(track.Unkept(), 3u);
    track.Taken(4);  // the count runs over the connection's records, kept or not
    EXPECT_EQ(track.TakeAll(), (Ids{5, 6}));
    EXPECT_EQ(track.Unkept(), 0u);
}

// Fits tells whether one more record would make a kept one count as taken for its age.
TEST(SentDataTrack, FitsUntilTheOldestKeptWouldBeForgotten) {
    SentDataTrack track;
    EXPECT_TRUE(track.Fits(SentDataTrack::c_keptBytesMax * 2));  // nothing kept, nothing to forget
    track.Written(1, 100);
    track.Written(2, 100);
    EXPECT_TRUE(track.Fits(SentDataTrack::c_keptBytesMax - 100));  // 1 ends exactly the bound before
    EXPECT_FALSE(track.Fits(SentDataTrack::c_keptBytesMax - 99));
    track.Taken(1);
    EXPECT_TRUE(track.Fits(SentDataTrack::c_keptBytesMax));
    EXPECT_FALSE(track.Fits(SentDataTrack::c_keptBytesMax + 1));
}

}  // namespace
