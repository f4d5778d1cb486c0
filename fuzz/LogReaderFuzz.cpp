// Plain log files read back record by record.
#include <string>

#include "ESS/Exceptions.h"
#include "FuzzSupport.h"
#include "ObLogV2/Utils/LogReader.h"

// Writes the input to a file and reads it back until a record with empty text, which ends the
// loop.
VDI_FUZZ_TARGET {
    Fuzz::SetUp();
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto path = Fuzz::WriteFile("input.log", bytes);
    try {
        ObLogV2::LogReader::Reader reader(path);
        std::size_t records = 0;
        for (;;) {
            const ObLogV2::LogReader::Line line = reader.ReadLine();
            if (line.m_text.empty()) break;
            (void)line.GetText();
            // An input of n bytes has at most n + 1 lines: three bytes, all newlines, make four.
            if (++records > size + 1) __builtin_trap();  // more records than lines
        }
        if (reader.LinesRead() > size + 1) __builtin_trap();
    } catch (const ESS::Exception&) {
    }
    return 0;
}
