#pragma once

#include <cstdint>

namespace CrashReporter {

// What the length decoder found in one x86-64 instruction (64-bit mode).
struct DecodedInstruction {
    std::uint8_t m_length = 0;  // 1 to 15
    std::uint8_t m_repPrefix = 0;  // F2 or F3
    std::uint8_t m_lockPrefix = 0;
    std::uint8_t m_segmentPrefix = 0;
    std::uint8_t m_operandSizePrefix = 0;  // 66
    std::uint8_t m_addressSizePrefix = 0;  // 67
    std::uint8_t m_rex = 0;
    std::uint8_t m_rexW = 0, m_rexR = 0, m_rexX = 0, m_rexB = 0;
    std::uint8_t m_opcode = 0;
    std::uint8_t m_opcode2 = 0;  // after 0F
    std::uint8_t m_modrm = 0, m_mod = 0, m_reg = 0, m_rm = 0;
    std::uint8_t m_sib = 0, m_scale = 0, m_index = 0, m_base = 0;
    std::uint64_t m_immediate = 0;  // as encoded (not sign-extended)
    std::uint32_t m_displacement = 0;  // as encoded
    std::uint32_t m_flags = 0;
};

namespace DecodeFlag {
constexpr std::uint32_t ModRm = 0x1;
constexpr std::uint32_t Sib = 0x2;
constexpr std::uint32_t Imm8 = 0x4;
constexpr std::uint32_t Imm16 = 0x8;
constexpr std::uint32_t Imm32 = 0x10;
constexpr std::uint32_t Imm64 = 0x20;
constexpr std::uint32_t Disp8 = 0x40;
constexpr std::uint32_t Disp16 = 0x80;
constexpr std::uint32_t Disp32 = 0x100;
constexpr std::uint32_t Relative = 0x200;
constexpr std::uint32_t Error = 0x1000;
constexpr std::uint32_t ErrorOpcode = 0x2000;
constexpr std::uint32_t ErrorLength = 0x4000;
constexpr std::uint32_t ErrorLock = 0x8000;
constexpr std::uint32_t ErrorOperand = 0x10000;
constexpr std::uint32_t PrefixRepne = 0x01000000;
constexpr std::uint32_t PrefixRep = 0x02000000;
constexpr std::uint32_t Prefix66 = 0x04000000;
constexpr std::uint32_t Prefix67 = 0x08000000;
constexpr std::uint32_t PrefixLock = 0x10000000;
constexpr std::uint32_t PrefixSegment = 0x20000000;
constexpr std::uint32_t PrefixRex = 0x40000000;
}  // namespace DecodeFlag

// Decodes the instruction at code and returns its length; a length above 15 is cut to 15
// and flagged. Reads ahead as far as the encoding goes: up to 16 prefixes, then at most
// 15 bytes more, so 32 bytes at code must be readable.
unsigned DecodeInstruction(const void* code, DecodedInstruction& out);

// The signed value of an immediate that holds a branch's displacement.
std::int64_t RelativeDisplacement(const DecodedInstruction& instruction);

}  // namespace CrashReporter
