
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <istream>
#include <ostream>
#include <system_error>
#include <vector>

#include <ext/stdio_filebuf.h>

#include "ObLogV2/Output/LogEncFileOutputV2.h"
#include "ObLogV2/Output/LogEncFormat.h"
#include "ObLogV2/Output/LogFileKey.h"
#include "ObLogV2/Output/LogStreamTransform.h"
#include "Platform/OpenFileForWrite.h"
#include "Utils/FileSystem.h"

namespace fs = std::filesystem;

namespace ObLogV2 {

namespace {

constexpr char c_utf8Bom[] = "\xEF\xBB\xBF";

std::string CantOpenInput(const fs::path& path, const std::string& reason) {
    return "Can't open input file \"" + path.string() + "\": " + reason;
}

}  // namespace

fs::path DecodedLogPath(const fs::path& in) {
    return in.parent_path() / (in.stem().native() + "_dc.log");
}

std::string DecryptLogStream(std::istream& in, std::ostream& out) { return DecryptLogStream(in, out, LogFileKey()); }

std::string DecryptLogStream(std::istream& in, std::ostream& out, std::uint32_t key) {
    Details::StreamTransform transform(key);
    std::vector<char> buffer(EncFormat::c_blockSize);
    for (;;) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto count = static_cast<std::size_t>(in.gcount());
        // A failed read is not the end of the file: stopping there would pass a
        // truncated log off as the whole one.
        if (in.bad() || (in.fail() && !in.eof())) return "Error read block";
        if (count == 0) break;
        transform.ProcessInPlace(reinterpret_cast<std::uint8_t*>(buffer.data()), count);
        out.write(buffer.data(), static_cast<std::streamsize>(count));
        if (!out) return "Error write block";
        if (count < buffer.size()) break;
    }
    out.flush();
    return out ? std::string() : std::string("Error write block");
}

std::string DecryptLogFile(const fs::path& in, const fs::path& out) { return DecryptLogFile(in, out, LogFileKey()); }

std::string DecryptLogFile(const fs::path& inPath, const fs::path& outPath, std::uint32_t key) {
    struct stat inStat {};
    if (::stat(inPath.c_str(), &inStat) != 0) return CantOpenInput(inPath, std::error_code(errno, std::generic_category()).message());
    if (!S_ISREG(inStat.st_mode)) return CantOpenInput(inPath, "not a regular file");
    if (static_cast<std::uint64_t>(inStat.st_size) < sizeof(EncFormat::c_header)) return "Bad size";

    std::ifstream in(inPath, std::ios::in | std::ios::binary);
    if (!in.is_open()) return "Can't open input file";

    char header[sizeof(EncFormat::c_header)] = {};
    in.read(header, EncFormat::c_magicSize);
    if (in.gcount() != static_cast<std::streamsize>(EncFormat::c_magicSize) ||
        std::memcmp(header, EncFormat::c_header, EncFormat::c_magicSize) != 0) {
        return "Bad header";
    }
    const std::size_t versionSize = sizeof(header) - EncFormat::c_magicSize;
    in.read(header + EncFormat::c_magicSize, static_cast<std::streamsize>(versionSize));
    if (in.gcount() != static_cast<std::streamsize>(versionSize) ||
        std::memcmp(header, EncFormat::c_header, sizeof(header)) != 0) {
        return "Bad version";
    }

    // Opened without truncation first: an output that is the input itself (the same
    // path, a hard link) would otherwise be emptied before it was read. The opener refuses
    // a file with a second name without saying whose it is, so that case is named first.
    const auto isInput = [&](const struct stat& st) {
        return st.st_dev == inStat.st_dev && st.st_ino == inStat.st_ino;
    };
    const std::string isInputText = "Can't open output file \"" + outPath.string() + "\": it is the input file";
    struct stat outStat {};
    if (::stat(outPath.c_str(), &outStat) == 0 && isInput(outStat)) return isInputText;
    Platform::UniqueFd fd = Platform::OpenFileForWrite(outPath, Platform::WritePolicy::Private, Platform::WriteStart::Keep);
    if (!fd) return "Can't open output file";
    if (::fstat(fd.Get(), &outStat) != 0 || isInput(outStat)) return isInputText;
    if (::ftruncate(fd.Get(), 0) != 0) return "Can't open output file";
    // The buffer closes the descriptor from here on.
    __gnu_cxx::stdio_filebuf<char> outBuf(fd.Release(), std::ios::out | std::ios::binary);
    std::ostream out(&outBuf);
    // Flushed at once: a full disk must show here, not as a later block error.
    out.write(c_utf8Bom, 3);
    out.flush();
    if (!out) return "Can't write BOM to output file";

    std::string result = DecryptLogStream(in, out, key);
    if (result.empty() && outBuf.close() == nullptr) result = "Error write block";
    return result;
}

}  // namespace ObLogV2
