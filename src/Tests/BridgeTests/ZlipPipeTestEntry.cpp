// The run mode "ZlipPipeTest": compresses one file with the tunnel's compression, inflates it
// again, checks that the bytes survived and prints the sizes, the ratio and both times.
//     velorin-vdi /entry ZlipPipeTest <file>
// A "!" after "compressed" or "decompressed" says that the output outgrew the buffer the
// call reserved for it. Exit code 0 after the result line; 1 when the file gives no bytes,
// the bytes differ or a zlib stream fails; -1 without exactly one parameter.

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <string>

#include "ESS/Exceptions.h"
#include "Utils/AppEntry.h"
#include "Utils/ByteArray.h"
#include "Utils/DelayInit.h"
#include "Utils/FileSystem.h"
#include "Utils/FmtCout.h"
#include "VelorinVdi/Common/Compression.h"

namespace {

namespace Vdi = VelorinVdi::Common;

using Clock = std::chrono::steady_clock;

long long WholeMs(Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

const char* Mark(bool reallocated) { return reallocated ? "!" : ""; }

int CompressAndCheck(const std::string& data) {
    auto& out = Utils::FmtCout::Instance();
    bool compressMoved = false;
    const Clock::time_point compressStart = Clock::now();
    const Utils::ByteArray compressed = Vdi::ZlipCompress(data.data(), data.size(), std::nullopt, &compressMoved);
    const Clock::duration compressTime = Clock::now() - compressStart;

    bool decompressMoved = false;
    // The original size is known: a file above the tunnel's usual bound still comes back.
    const std::uint64_t maxOutput = std::max<std::uint64_t>(data.size(), Vdi::c_maxDecompressedSize);
    const Clock::time_point decompressStart = Clock::now();
    const Utils::ByteArray s = Vdi::ZlipDecompress(compressed, std::nullopt, &decompressMoved, maxOutput);
    const Clock::duration decompressTime = Clock::now() - decompressStart;

    if (s.IsNull() || s.Size() != data.size() || std::memcmp(data.data(), s.Data(), data.size()) != 0) {
        out.Add("ZlipPipeTest: check failed: s == data ({} bytes back of {})", s.Size(), data.size());
        return 1;
    }
    const double ratio = static_cast<double>(compressed.Size()) * 100.0 / static_cast<double>(data.size());
    out.Add("Orig {}, compressed{} {}({:.1f}%) in {} ms, decompressed{} in {} ms", data.size(), Mark(compressMoved),
            compressed.Size(), ratio, WholeMs(compressTime), Mark(decompressMoved), WholeMs(decompressTime));
    return 0;
}

int ZlipPipeTest(const Utils::ArgStringList& args) {
    auto& out = Utils::FmtCout::Instance();
    if (args.size() != 1) {
        out.Write(std::string("You to specify file name as first entry arg!"));
        return -1;
    }
    // The name's bytes as given: a file name need not be valid text.
    const std::string data = Utils::ReadWholeFile(std::filesystem::path(args[0]));
    if (data.empty()) {
        // The compressor takes no empty input ("pData && (dataSize > 0)").
        out.Write("ZlipPipeTest: no data in '" + args[0] + "' (missing, unreadable or empty file)");
        return 1;
    }
    try {
        return CompressAndCheck(data);
    } catch (const ESS::Exception& e) {
        out.Write(L"ZlipPipeTest: " + e.Text());
        return 1;
    }
}

const Utils::DelayInit::Functor g_entry = Utils::AppEntry::RegisterItem("ZlipPipeTest", ZlipPipeTest, true);

}  // namespace
