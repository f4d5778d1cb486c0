/*
 * Runs the x86-64 instruction decoder over hand-written byte sequences and compares the length,
 * flags and fields it reports. Bytes() turns hex text into a padded buffer, a table of cases
 * drives one parameterized test for lengths and flags, and two single tests look at the separate
 * fields and at the sign of branch displacements. Malformed instructions are in the table too,
 * with the error flags they must raise.
 */
#include "CrashReporter/Hooking/InstructionDecoder.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace CrashReporter;

// Steps three characters at a time, two digits and a separator, so the input needs exactly one
// space between bytes. For "C2 08 00" the index takes 0, 3 and 6 and gives three bytes; the last
// needs no separator after it.
std::vector<std::uint8_t> Bytes(const std::string& hex) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 3) bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    // Resizing would also cut a sequence longer than 48 bytes; the longest in the table has 17.
    bytes.resize(48, 0xCC);  // the decoder may read ahead
    return bytes;
}

// Flags that are in neither mask are not checked, so a row names just those that matter to it.
struct Case {
    const char* m_what;
    const char* m_hex;
    unsigned m_length;
    std::uint32_t m_flagsSet;    // all of these are set
    std::uint32_t m_flagsClear;  // none of these is set
};

// Rows that expect an error still state a length, because the decoder reports one for them as
// well. The row with sixteen prefixes expects 15, the longest an x86 instruction may be, although
// 17 bytes are given.
const Case c_cases[] = {
    {"nop", "90", 1, 0, DecodeFlag::Error | DecodeFlag::ModRm},
    {"ret", "C3", 1, 0, DecodeFlag::Error},
    {"ret imm16", "C2 08 00", 3, DecodeFlag::Imm16, DecodeFlag::Error},
    {"mov rbp, rsp", "48 89 E5", 3, DecodeFlag::PrefixRex | DecodeFlag::ModRm, DecodeFlag::Error | DecodeFlag::Disp32},
    {"mov rax, [rip+16]", "48 8B 05 10 00 00 00", 7, DecodeFlag::ModRm | DecodeFlag::Disp32, DecodeFlag::Error},
    {"cmp byte [rip+16], 1", "80 3D 10 00 00 00 01", 7, DecodeFlag::Disp32 | DecodeFlag::Imm8, DecodeFlag::Error},
    {"call rel32", "E8 00 00 00 00", 5, DecodeFlag::Relative | DecodeFlag::Imm32, DecodeFlag::Error},
    {"jmp rel8", "EB FE", 2, DecodeFlag::Relative | DecodeFlag::Imm8, DecodeFlag::Error},
    {"je rel32", "0F 84 00 01 00 00", 6, DecodeFlag::Relative | DecodeFlag::Imm32, DecodeFlag::Error},
    {"loop rel8", "E2 F0", 2, DecodeFlag::Relative | DecodeFlag::Imm8, DecodeFlag::Error},
    {"movabs rax, imm64", "48 B8 01 02 03 04 05 06 07 08", 10, DecodeFlag::Imm64, DecodeFlag::Error},
    {"mov eax, imm32", "B8 01 02 03 04", 5, DecodeFlag::Imm32, DecodeFlag::Error},
    {"mov ax, imm16", "66 B8 34 12", 4, DecodeFlag::Imm16 | DecodeFlag::Prefix66, DecodeFlag::Error},
    {"test cl, 1", "F6 C1 01", 3, DecodeFlag::Imm8, DecodeFlag::Error},
    {"neg eax", "F7 D8", 2, DecodeFlag::ModRm, DecodeFlag::Error | DecodeFlag::Imm32},
    {"test ecx, imm32", "F7 C1 00 00 00 01", 6, DecodeFlag::Imm32, DecodeFlag::Error},
    {"mov dword [rsp+8], 1", "C7 44 24 08 01 00 00 00", 8, DecodeFlag::Sib | DecodeFlag::Disp8 | DecodeFlag::Imm32,
     DecodeFlag::Error},
    {"mov eax, [abs 0x1000]", "8B 04 25 00 10 00 00", 7, DecodeFlag::Sib | DecodeFlag::Disp32, DecodeFlag::Error},
    {"mov eax, [rbx+0x12345678]", "8B 83 78 56 34 12", 6, DecodeFlag::Disp32, DecodeFlag::Error},
    {"endbr64", "F3 0F 1E FA", 4, DecodeFlag::PrefixRep | DecodeFlag::ModRm, DecodeFlag::Error},
    {"nop dword [rax+rax]", "0F 1F 44 00 00", 5, DecodeFlag::Sib | DecodeFlag::Disp8, DecodeFlag::Error},
    {"long nop", "66 0F 1F 84 00 00 00 00 00", 9, DecodeFlag::Disp32 | DecodeFlag::Prefix66, DecodeFlag::Error},
    {"palignr", "66 0F 3A 0F C1 08", 6, DecodeFlag::ModRm | DecodeFlag::Imm8, DecodeFlag::Error},
    {"pshufb", "66 0F 38 00 C1", 5, DecodeFlag::ModRm, DecodeFlag::Error | DecodeFlag::Imm8},
    {"syscall", "0F 05", 2, 0, DecodeFlag::Error | DecodeFlag::ModRm},
    {"mov eax, [moffs64]", "A1 00 10 00 00 00 00 00 00", 9, DecodeFlag::Imm64, DecodeFlag::Error},
    {"enter", "C8 10 00 01", 4, DecodeFlag::Imm16 | DecodeFlag::Imm8, DecodeFlag::Error},
    {"fs segment load", "64 48 8B 04 25 28 00 00 00", 9, DecodeFlag::PrefixSegment | DecodeFlag::Sib, DecodeFlag::Error},
    {"lock cmpxchg", "F0 0F B1 0A", 4, DecodeFlag::PrefixLock, DecodeFlag::Error},
    {"lock add [rax], 1", "F0 83 00 01", 4, DecodeFlag::PrefixLock | DecodeFlag::Imm8, DecodeFlag::Error},
    {"lock on nop", "F0 90", 2, DecodeFlag::Error | DecodeFlag::ErrorLock, 0},
    {"lock on a register add", "F0 01 C0", 3, DecodeFlag::Error | DecodeFlag::ErrorLock, 0},
    {"push es (not in 64-bit mode)", "06", 1, DecodeFlag::Error | DecodeFlag::ErrorOpcode, 0},
    {"two REX prefixes", "48 48 90", 3, DecodeFlag::Error | DecodeFlag::ErrorOpcode, 0},
    {"lea from a register", "8D C0", 2, DecodeFlag::Error | DecodeFlag::ErrorOperand, 0},
    {"ff /7", "FF F8", 2, DecodeFlag::Error | DecodeFlag::ErrorOperand, 0},
    {"sixteen prefixes", "66 66 66 66 66 66 66 66 66 66 66 66 66 66 66 66 90", 15,
     DecodeFlag::Error | DecodeFlag::ErrorLength, 0},
};

class DecodeInstructionCase : public testing::TestWithParam<Case> {};

TEST_P(DecodeInstructionCase, LengthAndFlags) {
    const Case& c = GetParam();
    const std::vector<std::uint8_t> code = Bytes(c.m_hex);
    DecodedInstruction d;
    EXPECT_EQ(DecodeInstruction(code.data(), d), c.m_length) << c.m_what;
    EXPECT_EQ(d.m_length, c.m_length) << c.m_what;
    // Comparing with the whole mask demands every bit of it; a test for nonzero would pass with
    // just one of them set.
    EXPECT_EQ(d.m_flags & c.m_flagsSet, c.m_flagsSet) << c.m_what << std::hex << " flags " << d.m_flags;
    EXPECT_EQ(d.m_flags & c.m_flagsClear, 0u) << c.m_what << std::hex << " flags " << d.m_flags;
}

// GoogleTest does not accept spaces or punctuation in test names, so "ret imm16" becomes
// "ret_imm16". Names must also be unique: two descriptions that differ only in punctuation would
// collide.
std::string CaseName(const testing::TestParamInfo<Case>& info) {
    std::string name;
    // The cast matters because std::isalnum is undefined for negative values, which a plain char
    // can hold.
    for (const char* p = info.param.m_what; *p != '\0'; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Table, DecodeInstructionCase, testing::ValuesIn(c_cases), CaseName);

TEST(DecodeInstruction, FieldsOfAnInstructionWithEveryPart) {
    // lock add qword [r8 + r9*4 + 0x11223344], 0x7f  (REX.WXB, ModRM, SIB, disp32, imm8)
    const std::vector<std::uint8_t> code = Bytes("F0 4B 83 84 88 44 33 22 11 7F");
    DecodedInstruction d;
    ASSERT_EQ(DecodeInstruction(code.data(), d), 10u);
    EXPECT_EQ(d.m_lockPrefix, 0xF0);
    EXPECT_EQ(d.m_rex, 0x4B);
    // The low four bits of 0x4B are 1011, which read as W, R, X and B in that order.
    EXPECT_EQ(d.m_rexW, 1);
    EXPECT_EQ(d.m_rexR, 0);
    EXPECT_EQ(d.m_rexX, 1);
    EXPECT_EQ(d.m_rexB, 1);
    EXPECT_EQ(d.m_opcode, 0x83);
    // ModRM 0x84 is 10 000 100 in binary: mod 2, reg 0, rm 4. With this mod, rm 4 means that a SIB
    // byte follows.
    EXPECT_EQ(d.m_mod, 2);
    EXPECT_EQ(d.m_reg, 0);
    EXPECT_EQ(d.m_rm, 4);
    // SIB 0x88 is 10 001 000 in binary. Scale holds the exponent, so 2 stands for a factor of 4.
    // Index and base are the raw three bits without the REX extension: r9 appears as 1 and r8 as
    // 0.
    EXPECT_EQ(d.m_scale, 2);
    EXPECT_EQ(d.m_index, 1);
    EXPECT_EQ(d.m_base, 0);
    EXPECT_EQ(d.m_displacement, 0x11223344u);
    EXPECT_EQ(d.m_immediate, 0x7Fu);
    EXPECT_EQ(d.m_flags & DecodeFlag::Error, 0u);
}

TEST(DecodeInstruction, BranchDisplacementsAreSigned) {
    const struct {
        const char* m_hex;
        std::int64_t m_displacement;
    } cases[] = {{"EB FE", -2}, {"E8 FB FF FF FF", -5}, {"0F 85 00 01 00 00", 256}, {"74 7F", 127}};
    for (const auto& c : cases) {
        const std::vector<std::uint8_t> code = Bytes(c.m_hex);
        DecodedInstruction d;
        DecodeInstruction(code.data(), d);
        EXPECT_EQ(RelativeDisplacement(d), c.m_displacement) << c.m_hex;
    }
}

}  // namespace
