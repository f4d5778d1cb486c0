// Enciphered ("LOGZ") log files decoded into plain files.
#include <sstream>
#include <string>

#include "FuzzSupport.h"
#include "ObLogV2/Output/LogEncFileOutputV2.h"

VDI_FUZZ_TARGET {
    Fuzz::SetUp();
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto in = Fuzz::WriteFile("input.logz", bytes);
    const auto out = ObLogV2::DecodedLogPath(in);
    const std::string failure = ObLogV2::DecryptLogFile(in, out);
    if (failure.empty()) {
        // Header, then one byte out per byte in, behind the byte-order mark.
        std::error_code ec;
        const auto written = std::filesystem::file_size(out, ec);
        if (ec || written != size - 8 + 3) __builtin_trap();
    }

    std::istringstream stream{std::string(bytes)};
    std::ostringstream plain;
    if (!ObLogV2::DecryptLogStream(stream, plain, 12345).empty()) __builtin_trap();
    if (plain.str().size() != size) __builtin_trap();
    return 0;
}
