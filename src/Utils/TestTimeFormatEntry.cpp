// The run mode "TestTimeFormat": a five-second sleep measured with the microsecond and the
// second clock of local time.
#include <boost/date_time/posix_time/posix_time.hpp>

#include "Platform/Sleep.h"
#include "Utils/AppEntry.h"
#include "Utils/FmtCout.h"
#include "Utils/StringUtils.h"
#include "Utils/TimeFormat.h"

namespace Utils {

namespace {

void MeasureSleep(const LocalTimeClock& clock) {
    const boost::posix_time::ptime start = clock();
    Platform::SleepMs(5000);
    const boost::posix_time::ptime end = clock();

    FmtCout& out = FmtCout::Instance();
    out.Add("Time start   : {}", WideToAnsi(FormatTime(L"%H:%M:%S.%f", start)));
    out.Add("Time duration: {}", boost::posix_time::to_simple_string(end - start));
    out.Add("Time end     : {}", WideToAnsi(FormatTime(L"%H:%M:%S.%f", end)));
}

int TestTimeFormat(const ArgStringList&) {
    MeasureSleep(&LocalTimeMicroseconds);
    MeasureSleep(&LocalTimeSeconds);
    return 0;
}

const DelayInit::Functor g_testTimeFormat = AppEntry::RegisterItem("TestTimeFormat", TestTimeFormat, true);

}  // namespace

}  // namespace Utils
