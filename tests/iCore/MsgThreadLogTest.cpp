// When a thread that waits for a message thread to end says so in the log.

#include <gtest/gtest.h>

#include <string>

#include "iCore/MsgThreadLog.h"

namespace {

using iCore::ThreadLog::WaitCheck;
using iCore::ThreadLog::WaitLooksStuck;

// The runner of a server waits for its thread the server's whole life: a busy thread must
// not be reported every ten seconds as if it hung.
TEST(MsgThreadLog, AWaitIsReportedOnlyForAThreadAskedToStopOrStuckInOneMessage) {
    struct Case {
        const char* what;
        WaitCheck now;
        WaitCheck before;
        bool reported;
    };
    const Case cases[] = {
        {"idle, not asked to stop", {false, false, 0}, {false, false, 0}, false},
        {"in a message now only", {false, true, 7}, {false, false, 0}, false},
        {"in one message after another", {false, true, 9}, {false, true, 7}, false},
        {"handled messages, went idle and came back to more", {false, true, 3}, {false, true, 7}, false},
        {"in the same message since the check before", {false, true, 7}, {false, true, 7}, true},
        {"asked to stop, idle", {true, false, 0}, {false, false, 0}, true},
        {"asked to stop, busy", {true, true, 9}, {true, true, 7}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(WaitLooksStuck(c.now, c.before), c.reported);
    }
}

}  // namespace
