// Writes the same records to a plain and an enciphered log file in the given folder and
// prints both paths, one a line: the input of the decoder run modes' end-to-end tests.

#include <iostream>

#include "ObLogV2/DefaultCfg/ObLogDefaultCfg.h"
#include "ObLogV2/ObLogNodeV2.h"
#include "ObLogV2/ObLogRootV2.h"
#include "ObLogV2/Output/LogEncFileOutputV2.h"
#include "ObLogV2/Output/LogFileOutputV2.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: MakeLogPair <folder>\n";
        return 2;
    }
    const ObLogV2::FileOutputResult plain = ObLogV2::CreateFileOutput(argv[1]);
    const ObLogV2::FileOutputResult enc = ObLogV2::CreateEncFileOutput(argv[1]);
    ObLog::Instance().ChangeDirections([&](ObLogV2::LogDirections& dirs) {
        dirs.Clear();
        dirs.Add({"plain", ObLogV2::CreateCsvFormatter(), plain.m_device});
        dirs.Add({"enc", ObLogV2::CreateCsvFormatter(), enc.m_device});
    });
    ObLogV2::Log node(ObLog::Root(), "Pair", ObLogV2::CtorMode::Unique, ObLogV2::ChildrenDetach::Forbid);
    for (int i = 0; i < 50; ++i) node.Add(ObLogV2::TagInfo(), "record {} caf\u00e9 | with a\nsecond line", i);
    std::cout << plain.m_path.string() << "\n" << enc.m_path.string() << "\n";
    return 0;
}
