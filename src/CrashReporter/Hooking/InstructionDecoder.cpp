/*
 * Measures x86-64 instructions and splits them into fields, so that code can be moved without
 * cutting an instruction in two. DecodeInstruction walks the bytes in encoding order: legacy
 * prefixes, REX, opcode, ModRM, SIB, displacement, immediate. Two tables built at compile time
 * tell it which of the later parts an opcode has, and two more say where a lock prefix is allowed.
 * Bad encodings are flagged while decoding goes on, so callers must test DecodeFlag::Error before
 * they rely on the length. RelativeDisplacement then reads a branch's distance from the decoded
 * immediate.
 */
#include "CrashReporter/Hooking/InstructionDecoder.h"

#include <array>
#include <cstring>

namespace CrashReporter {

namespace {

// Per-opcode properties, from the processor vendors' opcode maps for 64-bit mode.
enum OpFlag : std::uint8_t {
    // These are table bits, separate from the DecodeFlag constants: I8 is 0x02 here, while
    // DecodeFlag::Imm8 is 0x4.
    ModRm = 0x01,
    I8 = 0x02,
    I16 = 0x04,
    IOs = 0x08,  // 16 bits with the 66 prefix, else 32
    Rel8 = 0x10,
    Rel32 = 0x20,
    Group3 = 0x40,  // F6/F7: an immediate only with reg 0 or 1
    Invalid = 0x80,
};

using Table = std::array<std::uint8_t, 256>;

// Both ends are included, and earlier flags are replaced rather than added to, so the order of
// calls in the table builders matters.
constexpr void Set(Table& t, unsigned from, unsigned to, std::uint8_t flags) {
    for (unsigned i = from; i <= to; ++i) t[i] = flags;
}

// An entry left at 0 means the opcode stands alone, as with C3 (ret).
constexpr Table MakeOneByteTable() {
    Table t{};
    // The eight basic arithmetic operations share one layout, 8 opcodes apart: four ModRM forms,
    // then the accumulator with an 8-bit and with a full immediate.
    for (unsigned b = 0; b < 0x40; b += 8) {
        Set(t, b, b + 3, ModRm);
        t[b + 4] = I8;
        t[b + 5] = IOs;
    }
    for (unsigned op : {0x06u, 0x07u, 0x0Eu, 0x16u, 0x17u, 0x1Eu, 0x1Fu, 0x27u, 0x2Fu, 0x37u, 0x3Fu}) t[op] = Invalid;
    Set(t, 0x60, 0x62, Invalid);
    t[0x63] = ModRm;
    t[0x68] = IOs;
    t[0x69] = ModRm | IOs;
    t[0x6A] = I8;
    t[0x6B] = ModRm | I8;
    Set(t, 0x70, 0x7F, Rel8);
    t[0x80] = ModRm | I8;
    t[0x81] = ModRm | IOs;
    t[0x82] = Invalid;
    t[0x83] = ModRm | I8;
    Set(t, 0x84, 0x8F, ModRm);
    t[0x9A] = Invalid;
    // A0 to A3 stay at 0: their operand follows the address size, not the operand size, and
    // DecodeInstruction handles them separately.
    t[0xA8] = I8;
    t[0xA9] = IOs;
    Set(t, 0xB0, 0xB7, I8);
    Set(t, 0xB8, 0xBF, IOs);
    t[0xC0] = ModRm | I8;
    t[0xC1] = ModRm | I8;
    t[0xC2] = I16;
    // As these are flagged as errors, BuildTrampoline refuses a function whose first instructions
    // include one.
    t[0xC4] = Invalid;  // VEX: not decoded here
    t[0xC5] = Invalid;
    t[0xC6] = ModRm | I8;
    t[0xC7] = ModRm | IOs;
    t[0xC8] = I16 | I8;
    t[0xCA] = I16;
    t[0xCD] = I8;
    t[0xCE] = Invalid;
    Set(t, 0xD0, 0xD3, ModRm);
    Set(t, 0xD4, 0xD6, Invalid);
    Set(t, 0xD8, 0xDF, ModRm);
    Set(t, 0xE0, 0xE3, Rel8);
    Set(t, 0xE4, 0xE7, I8);
    t[0xE8] = Rel32;
    t[0xE9] = Rel32;
    t[0xEA] = Invalid;
    t[0xEB] = Rel8;
    t[0xF6] = ModRm | Group3;
    t[0xF7] = ModRm | Group3;
    t[0xFE] = ModRm;
    t[0xFF] = ModRm;
    return t;
}

constexpr Table MakeTwoByteTable() {
    Table t{};
    // Most of this map takes a ModRM byte, so that is the default and the lines below carve out
    // the exceptions; this call must come first.
    Set(t, 0x00, 0xFF, ModRm);
    for (unsigned op : {0x05u, 0x06u, 0x07u, 0x08u, 0x09u, 0x0Bu, 0x0Eu, 0x77u, 0xA0u, 0xA1u, 0xA2u, 0xA8u, 0xA9u, 0xAAu}) t[op] = 0;
    Set(t, 0x30, 0x35, 0);
    t[0x37] = 0;
    Set(t, 0xC8, 0xCF, 0);
    for (unsigned op : {0x04u, 0x0Au, 0x0Cu, 0x0Fu, 0x36u, 0x39u, 0x7Au, 0x7Bu}) t[op] = Invalid;
    Set(t, 0x24, 0x27, Invalid);
    Set(t, 0x3B, 0x3F, Invalid);
    Set(t, 0x70, 0x73, ModRm | I8);
    Set(t, 0x80, 0x8F, Rel32);
    for (unsigned op : {0xA4u, 0xACu, 0xBAu, 0xC2u, 0xC4u, 0xC5u, 0xC6u}) t[op] = ModRm | I8;
    return t;
}

constexpr Table c_oneByte = MakeOneByteTable();
constexpr Table c_twoByte = MakeTwoByteTable();

// Instructions a lock prefix may stand before (with a memory operand).
constexpr Table MakeLockTable(bool twoByte) {
    Table t{};
    if (!twoByte) {
        for (unsigned b = 0; b < 0x40; b += 8) Set(t, b, b + 1, 1);
        for (unsigned op : {0x80u, 0x81u, 0x83u, 0x86u, 0x87u, 0xF6u, 0xF7u, 0xFEu, 0xFFu}) t[op] = 1;
    } else {
        for (unsigned op : {0xABu, 0xB0u, 0xB1u, 0xB3u, 0xBAu, 0xBBu, 0xC0u, 0xC1u, 0xC7u}) t[op] = 1;
    }
    return t;
}

constexpr Table c_lockOneByte = MakeLockTable(false);
constexpr Table c_lockTwoByte = MakeLockTable(true);

bool IsLegacyPrefix(std::uint8_t b) {
    switch (b) {
        case 0xF2: case 0xF3: case 0xF0: case 0x26: case 0x2E: case 0x36: case 0x3E: case 0x64: case 0x65:
        case 0x66: case 0x67: return true;
        default: return false;
    }
}

// Operand forms the encoding allows but the instruction does not.
bool IsInvalidOperand(const DecodedInstruction& d) {
    if (d.m_opcode == 0x0F) return false;
    switch (d.m_opcode) {
        case 0x8D: return d.m_mod == 3;  // lea needs a memory operand
        case 0x8F: return d.m_reg != 0;
        // F8 has reg 7, which the first test alone would reject.
        case 0xC6: case 0xC7: return d.m_reg != 0 && d.m_modrm != 0xF8;  // xabort/xbegin
        case 0xFE: return d.m_reg > 1;
        case 0xFF: return d.m_reg == 7;
        default: return false;
    }
}

}  // namespace

unsigned DecodeInstruction(const void* code, DecodedInstruction& d) {
    const auto* start = static_cast<const std::uint8_t*>(code);
    const std::uint8_t* p = start;
    // Clears what an earlier decode left behind; the flags and the immediate are only ever added
    // to below.
    d = DecodedInstruction{};

    // When a prefix kind is repeated, the last one is kept. The bound stops a long run of prefix
    // bytes, and the length check at the end then flags it.
    for (int i = 0; i < 16 && IsLegacyPrefix(*p); ++i, ++p) {
        switch (*p) {
            case 0xF2: d.m_repPrefix = 0xF2; d.m_flags |= DecodeFlag::PrefixRepne; break;
            case 0xF3: d.m_repPrefix = 0xF3; d.m_flags |= DecodeFlag::PrefixRep; break;
            case 0xF0: d.m_lockPrefix = 0xF0; d.m_flags |= DecodeFlag::PrefixLock; break;
            case 0x66: d.m_operandSizePrefix = 0x66; d.m_flags |= DecodeFlag::Prefix66; break;
            case 0x67: d.m_addressSizePrefix = 0x67; d.m_flags |= DecodeFlag::Prefix67; break;
            default: d.m_segmentPrefix = *p; d.m_flags |= DecodeFlag::PrefixSegment; break;
        }
    }
    // A REX prefix stands right before the opcode; one before another is invalid (the
    // processor would ignore it, so it still counts for the length).
    while ((*p & 0xF0) == 0x40) {
        if (d.m_rex != 0) d.m_flags |= DecodeFlag::Error | DecodeFlag::ErrorOpcode;
        d.m_rex = *p++;
        d.m_flags |= DecodeFlag::PrefixRex;
        // Of the four REX bits only W affects the length, through the 8-byte immediate of B8 to
        // BF. For 48 just W is set.
        d.m_rexW = (d.m_rex >> 3) & 1;
        d.m_rexR = (d.m_rex >> 2) & 1;
        d.m_rexX = (d.m_rex >> 1) & 1;
        d.m_rexB = d.m_rex & 1;
    }

    d.m_opcode = *p++;
    std::uint8_t op = 0;
    bool lockable = false;
    if (d.m_opcode == 0x0F) {
        d.m_opcode2 = *p++;
        if (d.m_opcode2 == 0x38 || d.m_opcode2 == 0x3A) {
            // This byte is skipped without being stored; the 38 map takes no immediate here and
            // the 3A map takes one byte.
            ++p;  // the third opcode byte
            op = d.m_opcode2 == 0x3A ? (ModRm | I8) : ModRm;
        } else {
            op = c_twoByte[d.m_opcode2];
            lockable = c_lockTwoByte[d.m_opcode2] != 0;
        }
    } else {
        op = c_oneByte[d.m_opcode];
        lockable = c_lockOneByte[d.m_opcode] != 0;
    }
    if ((op & Invalid) != 0) d.m_flags |= DecodeFlag::Error | DecodeFlag::ErrorOpcode;

    unsigned dispSize = 0;
    if ((op & ModRm) != 0) {
        d.m_flags |= DecodeFlag::ModRm;
        d.m_modrm = *p++;
        // For example 3D splits into mod 0, reg 7, rm 5, the RIP-relative form that
        // BuildTrampoline looks for.
        d.m_mod = d.m_modrm >> 6;
        d.m_reg = (d.m_modrm >> 3) & 7;
        d.m_rm = d.m_modrm & 7;
        if (d.m_mod != 3 && d.m_rm == 4) {
            d.m_flags |= DecodeFlag::Sib;
            d.m_sib = *p++;
            d.m_scale = d.m_sib >> 6;
            d.m_index = (d.m_sib >> 3) & 7;
            d.m_base = d.m_sib & 7;
            // Here base 5 means no base register but a 4-byte displacement. It is not
            // RIP-relative, and with rm at 4 BuildTrampoline does not take it for that.
            if (d.m_base == 5 && d.m_mod == 0) dispSize = 4;
        }
        if (d.m_mod == 1) dispSize = 1;
        else if (d.m_mod == 2) dispSize = 4;
        else if (d.m_mod == 0 && d.m_rm == 5) dispSize = 4;  // relative to the next instruction
        // Only the test forms carry an immediate; not, neg, mul and div share the opcode without
        // one, so the size is known only after reg is read.
        if ((op & Group3) != 0 && d.m_reg <= 1) op |= d.m_opcode == 0xF6 ? I8 : IOs;
        if (IsInvalidOperand(d)) d.m_flags |= DecodeFlag::Error | DecodeFlag::ErrorOperand;
    }
    if (d.m_lockPrefix != 0 && (!lockable || (op & ModRm) == 0 || d.m_mod == 3)) {
        d.m_flags |= DecodeFlag::Error | DecodeFlag::ErrorLock;
    }
    if (dispSize == 1) {
        d.m_displacement = *p;
        d.m_flags |= DecodeFlag::Disp8;
    } else if (dispSize == 4) {
        std::memcpy(&d.m_displacement, p, 4);
        d.m_flags |= DecodeFlag::Disp32;
    }
    p += dispSize;

    // Value starts at 0, so a shorter immediate is zero-extended. The shift lets a second
    // immediate sit above the first.
    auto take = [&](unsigned size, std::uint32_t flag, unsigned shift) {
        std::uint64_t value = 0;
        std::memcpy(&value, p, size);
        d.m_immediate |= value << shift;
        d.m_flags |= flag;
        p += size;
    };
    if (d.m_opcode != 0x0F && d.m_opcode >= 0xA0 && d.m_opcode <= 0xA3) {
        // mov between the accumulator and an absolute address of the address size
        if (d.m_addressSizePrefix != 0) take(4, DecodeFlag::Imm32, 0);
        else take(8, DecodeFlag::Imm64, 0);
    } else if (d.m_opcode == 0xC8) {
        // Must be handled before the I16 case, which would take the 2 bytes and miss the third.
        // The 1-byte operand lands in bits 16 to 23.
        take(2, DecodeFlag::Imm16, 0);
        take(1, DecodeFlag::Imm8, 16);
    } else if ((op & IOs) != 0) {
        // B8 takes 4 bytes, 66 B8 takes 2 and 48 B8 takes 8, giving lengths of 5, 4 and 10.
        if (d.m_opcode >= 0xB8 && d.m_opcode <= 0xBF && d.m_rexW != 0) take(8, DecodeFlag::Imm64, 0);
        else if (d.m_operandSizePrefix != 0) take(2, DecodeFlag::Imm16, 0);
        else take(4, DecodeFlag::Imm32, 0);
    } else if ((op & I16) != 0) {
        take(2, DecodeFlag::Imm16, 0);
    } else if ((op & I8) != 0) {
        take(1, DecodeFlag::Imm8, 0);
    }
    if ((op & Rel8) != 0) take(1, DecodeFlag::Imm8 | DecodeFlag::Relative, 0);
    if ((op & Rel32) != 0) take(4, DecodeFlag::Imm32 | DecodeFlag::Relative, 0);

    unsigned length = static_cast<unsigned>(p - start);
    if (length > 15) {
        length = 15;
        d.m_flags |= DecodeFlag::Error | DecodeFlag::ErrorLength;
    }
    d.m_length = static_cast<std::uint8_t>(length);
    return length;
}

// Sign-extends by the size that was decoded: EB FE gives -2, a jump to itself. It does not check
// that the instruction is a branch, so the caller must have done so.
std::int64_t RelativeDisplacement(const DecodedInstruction& d) {
    if ((d.m_flags & DecodeFlag::Imm8) != 0) return static_cast<std::int8_t>(d.m_immediate);
    if ((d.m_flags & DecodeFlag::Imm16) != 0) return static_cast<std::int16_t>(d.m_immediate);
    return static_cast<std::int32_t>(d.m_immediate);
}

}  // namespace CrashReporter
