// Built-in check of the CRC-32 over the bytes 0 to 31.

#include <cstdint>

#include "TestFw2/Check.h"
#include "Tests/UtilsTests/UtilsTestsGroup.h"
#include "Utils/Crc32.h"

namespace Utils {

void TestRawCrc32() {
    unsigned char bytes[32];
    for (int i = 0; i < 32; ++i) bytes[i] = static_cast<unsigned char>(i);
    const std::uint32_t rawCrc = RawCRC32(bytes, sizeof(bytes), 0xFFFFFFFF, true);
    TUT_ASSERT(rawCrc == 0x91267e8a);
}

}  // namespace Utils
