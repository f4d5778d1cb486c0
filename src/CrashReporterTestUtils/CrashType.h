#pragma once

#include "ObMeta/ObMetaEnum.h"

namespace CrashReporterTestUtils {

// The failures the crash trigger can provoke, in the order their names are listed.
OBMETA_SMART_ENUM(CrashType, Assert = 0, AV = 1, std = 2, ESS = 3, UDT = 4, StackOverflow = 5, LogAlive = 6,
                  OutOfMem = 7, DoubleOutOfMem = 8);

}  // namespace CrashReporterTestUtils
