#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <string>

#include "ObLogV2/Output/LogFileOutputV2.h"

namespace ObLogV2 {

// The enciphered file: "LOGZ", the version bytes 20 10 AB 01, then every line as UTF-8
// with "\n", combined with one keystream that runs across the whole file. Placement and
// naming as the plain file, each line written on its own (EachLine) or batched. Throws
// ESS::Exception "Can't open file <path>" or "Bad header size".
FileOutputResult CreateEncFileOutput(const std::filesystem::path& where, FileWriteMode mode = FileWriteMode::EachLine,
                                     PlaceFailure placeFailure = PlaceFailure::Notice);
FileOutputResult CreateEncFileOutput(const std::filesystem::path& where, std::uint32_t key,
                                     FileWriteMode mode = FileWriteMode::EachLine,
                                     PlaceFailure placeFailure = PlaceFailure::Notice);

// Decodes an enciphered file into a plain UTF-8 file (byte-order mark, "\n" line ends).
// Empty on success, else the reason: "Bad size", "Can't open input file", "Bad header",
// "Bad version", "Can't open output file", "Can't write BOM to output file", "Error read
// block", "Error write block". A failed output keeps what was written before. A missing
// input or one that is not a regular file, and an output that is the input file itself
// (a hard link), are refused with a reason that names the file.
std::string DecryptLogFile(const std::filesystem::path& in, const std::filesystem::path& out);
std::string DecryptLogFile(const std::filesystem::path& in, const std::filesystem::path& out, std::uint32_t key);

// The payload part: deciphers the rest of the input into the output in 128 KiB blocks.
std::string DecryptLogStream(std::istream& in, std::ostream& out);
std::string DecryptLogStream(std::istream& in, std::ostream& out, std::uint32_t key);

// The decoded file's path: same folder, the stem followed by "_dc.log".
std::filesystem::path DecodedLogPath(const std::filesystem::path& in);

}  // namespace ObLogV2
