#include <gtest/gtest.h>

#include <zlib.h>

#include <cctype>
#include <cstdint>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "Utils/Crc32.h"
#include "Utils/Random.h"

namespace {

std::uint32_t StandardCrc(const std::string& s) { return Utils::RawCRC32(s.data(), s.size(), 0xFFFFFFFF, true); }

TEST(RawCRC32, StandardCheckValues) {
    std::vector<unsigned char> first32(32);
    std::iota(first32.begin(), first32.end(), 0);
    EXPECT_EQ(Utils::RawCRC32(first32.data(), first32.size(), 0xFFFFFFFF, true), 0x91267E8Au);
    EXPECT_EQ(StandardCrc("123456789"), 0xCBF43926u);
    EXPECT_EQ(StandardCrc("The quick brown fox jumps over the lazy dog"), 0x414FA339u);
    EXPECT_EQ(StandardCrc(""), 0u);
    EXPECT_EQ(Utils::RawCRC32("x", 0, 0x12345678, false), 0x12345678u);

    EXPECT_EQ(Utils::Crc32Table()[0], 0u);
    EXPECT_EQ(Utils::Crc32Table()[1], 0x77073096u);
    EXPECT_EQ(Utils::Crc32Table()[128], 0xEDB88320u);
    EXPECT_EQ(Utils::Crc32Table()[255], 0x2D02EF8Du);
}

TEST(RawCRC32, IncrementalPiecesGiveTheSameResult) {
    const std::string text = "123456789";
    const std::uint32_t head = Utils::RawCRC32(text.data(), 4, 0xFFFFFFFF, false);
    EXPECT_EQ(Utils::RawCRC32(text.data() + 4, 5, head, true), 0xCBF43926u);
    // Or continue from a finished CRC by passing its complement.
    const std::uint32_t finished = Utils::RawCRC32(text.data(), 4, 0xFFFFFFFF, true);
    EXPECT_EQ(Utils::RawCRC32(text.data() + 4, 5, ~finished, true), 0xCBF43926u);
}

TEST(RawCRC32, MatchesZlibOnPseudoRandomBlocks) {
    Utils::Random random(2024);
    for (std::uint32_t size : {1u, 7u, 255u, 4096u, 65537u}) {
        std::vector<unsigned char> block(size);
        for (auto& b : block) b = static_cast<unsigned char>(random.Next(256));
        EXPECT_EQ(Utils::RawCRC32(block.data(), block.size(), 0xFFFFFFFF, true),
                  static_cast<std::uint32_t>(crc32(0, block.data(), size)))
            << size;
    }
}

TEST(Random, FirstValuesOfTheDefaultSequence) {
    Utils::Random random;
    EXPECT_EQ(random.State(), 1u);
    EXPECT_EQ(random.Next(0xFFFFFFFF), 134775813u);
    EXPECT_EQ(random.State(), 134775814u);
    EXPECT_EQ(random.Next(0xFFFFFFFF), 3698175006u);
    EXPECT_EQ(random.Next(100), 20u);
    EXPECT_EQ(random.State(), 870078620u);
    EXPECT_EQ(random.Next(100), 27u);

    // Ranges 0 and 1 give 0 and still advance.
    Utils::Random r2;
    EXPECT_EQ(r2.Next(0), 0u);
    EXPECT_EQ(r2.Next(1), 0u);
    EXPECT_EQ(r2.State(), 3698175007u);

    Utils::Random seeded(77);
    EXPECT_EQ(seeded.State(), 77u);
    EXPECT_EQ(seeded.Next(0xFFFFFFFF), static_cast<std::uint32_t>((0xFFFFFFFFull * (77u * 134775813u + 1u)) >> 32));
}

TEST(Random, GenerateStringDrawsOneValuePerCharacter) {
    Utils::Random random(5);
    EXPECT_EQ(random.GenerateString(0, "ab"), "");
    EXPECT_EQ(random.GenerateString(0), "");
    EXPECT_EQ(random.State(), 5u);

    const std::string two = random.GenerateString(16, "xy");
    ASSERT_EQ(two.size(), 16u);
    EXPECT_EQ(two.find_first_not_of("xy"), std::string::npos);

    Utils::Random a(9), b(9);
    const std::string text = a.GenerateString(2000);
    EXPECT_EQ(text, b.GenerateString(2000));
    const std::set<char> seen(text.begin(), text.end());
    EXPECT_EQ(seen.size(), 62u);  // the whole default alphabet shows up
    for (char c : seen) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << c;

    Utils::Random c(9);
    for (int i = 0; i < 2000; ++i) c.Next(1);
    EXPECT_EQ(c.State(), a.State());
}

}  // namespace
