/*
 * Checks that addresses are turned into function names from an ELF symbol table. Symbols and
 * c_names form one small table that several tests wrap in an image with differing section types,
 * links and entry sizes. Table reads such an image and NameAt looks an address up in the result.
 * The last test reads the running program instead.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "ElfImage.h"
#include "Platform/ElfSymbols.h"

namespace {

using Testing::SymbolEntry;

// Names: 1 "local_fn", 10 "global_fn", 20 "alias_fn", 29 "data", 34 "asm_entry", 44 "undefined".
const std::string c_names = std::string("\0local_fn\0global_fn\0alias_fn\0data\0asm_entry\0undefined\0", 54);

// The name offsets are positions in c_names, and the order is deliberate test data: alias_fn
// stands before global_fn at the same address, so taking the first one listed would give the wrong
// name. Of the seven entries three should remain, because the null symbol, the data object and the
// undefined function are no candidates and the alias gives way.
std::string Symbols() {
    return SymbolEntry(0, STT_NOTYPE, STB_LOCAL, 0, 0) +          // the null symbol
           SymbolEntry(1, STT_FUNC, STB_LOCAL, 0x1000, 0x20) +     // local_fn
           SymbolEntry(20, STT_FUNC, STB_WEAK, 0x1020, 0) +        // alias_fn: an unsized alias
           SymbolEntry(10, STT_FUNC, STB_GLOBAL, 0x1020, 0x10) +   // global_fn
           SymbolEntry(29, STT_OBJECT, STB_GLOBAL, 0x1030, 0x100) +  // data is no function
           SymbolEntry(34, STT_FUNC, STB_GLOBAL, 0x2000, 0) +      // asm_entry: no size
           SymbolEntry(44, STT_FUNC, STB_GLOBAL, 0x3000, 0x10, SHN_UNDEF);
}

// The type chooses between the full table (SHT_SYMTAB) and the exported one (SHT_DYNSYM).
Platform::ElfSymbolTable Table(const std::string& image, std::uint32_t type) {
    return Platform::ElfSymbolTable::Read(Testing::ImageReader(image), image.size(), type);
}

// Turns a null result into text, so that hits and misses can be compared and printed alike.
std::string NameAt(const Platform::ElfSymbolTable& table, std::uint64_t address, std::uint64_t* start = nullptr) {
    const char* name = table.Find(address, start);
    return name != nullptr ? name : "<none>";
}

TEST(ElfSymbolTable, FindsTheFunctionContainingAnAddress) {
    const std::string image = Testing::ElfImage()
                                  .Section(".strtab", SHT_STRTAB, c_names)
                                  .Section(".symtab", SHT_SYMTAB, Symbols(), 1, sizeof(Elf64_Sym))
                                  .Build();
    const Platform::ElfSymbolTable table = Table(image, SHT_SYMTAB);
    EXPECT_TRUE(table.IsFull());
    EXPECT_EQ(table.Size(), 3u);  // local_fn, global_fn (over its alias), asm_entry

    // The end of a range is exclusive: local_fn covers 0x1000 to 0x101f, and 0x1020 already
    // belongs to global_fn. A function without a size matches its start address only, so 0x2001
    // finds nothing.
    const struct {
        std::uint64_t address;
        const char* name;
        std::uint64_t start;
    } cases[] = {
        {0x0fff, "<none>", 0},     {0x1000, "local_fn", 0x1000},  {0x101f, "local_fn", 0x1000},
        {0x1020, "global_fn", 0x1020}, {0x102f, "global_fn", 0x1020}, {0x1030, "<none>", 0},  // data
        {0x2000, "asm_entry", 0x2000}, {0x2001, "<none>", 0},     {0x3004, "<none>", 0},  // undefined
    };
    for (const auto& c : cases) {
        // On a miss the start must still be 0 afterwards.
        std::uint64_t start = 0;
        EXPECT_EQ(NameAt(table, c.address, &start), c.name) << std::hex << c.address;
        EXPECT_EQ(start, c.start) << std::hex << c.address;
    }
}

TEST(ElfSymbolTable, AMissingOrBrokenTableGivesNoSymbols) {
    const std::string noTable = Testing::ElfImage().Section(".strtab", SHT_STRTAB, c_names).Build();
    EXPECT_TRUE(Table(noTable, SHT_SYMTAB).Empty());

    // The exported table only when asked for.
    const std::string dynamic = Testing::ElfImage()
                                    .Section(".dynstr", SHT_STRTAB, c_names)
                                    .Section(".dynsym", SHT_DYNSYM, Symbols(), 1, sizeof(Elf64_Sym))
                                    .Build();
    EXPECT_TRUE(Table(dynamic, SHT_SYMTAB).Empty());
    // The same image gives symbols once the exported table is asked for, but the result is not
    // marked as full.
    const Platform::ElfSymbolTable exported = Table(dynamic, SHT_DYNSYM);
    EXPECT_FALSE(exported.IsFull());
    EXPECT_EQ(NameAt(exported, 0x1024), "global_fn");

    // Link 9 points past the four section headers of this image, so there is no string table to
    // take names from.
    const std::string badLink = Testing::ElfImage()
                                    .Section(".strtab", SHT_STRTAB, c_names)
                                    .Section(".symtab", SHT_SYMTAB, Symbols(), 9, sizeof(Elf64_Sym))
                                    .Build();
    EXPECT_TRUE(Table(badLink, SHT_SYMTAB).Empty());
    // An entry size of 16 does not match the 24 bytes of an Elf64_Sym.
    const std::string badEntrySize = Testing::ElfImage()
                                         .Section(".strtab", SHT_STRTAB, c_names)
                                         .Section(".symtab", SHT_SYMTAB, Symbols(), 1, 16)
                                         .Build();
    EXPECT_TRUE(Table(badEntrySize, SHT_SYMTAB).Empty());
}

TEST(ElfSymbolTable, NamesOutsideTheStringTableAreDropped) {
    // The length 15 covers the leading NUL and the 14 letters but not the literal's own
    // terminator. The table therefore ends without a NUL, and the last letter is lost.
    const std::string names("\0fn_without_end", 15);  // the last name runs to the end of the table
    // The third symbol's name offset of 500 lies far outside the 15-byte table, so that symbol is
    // dropped while the one before it stays.
    const std::string symbols = SymbolEntry(0, STT_NOTYPE, STB_LOCAL, 0, 0) +
                                SymbolEntry(1, STT_FUNC, STB_GLOBAL, 0x1000, 0x10) +
                                SymbolEntry(500, STT_FUNC, STB_GLOBAL, 0x2000, 0x10);
    const std::string image = Testing::ElfImage()
                                  .Section(".strtab", SHT_STRTAB, names)
                                  .Section(".symtab", SHT_SYMTAB, symbols, 1, sizeof(Elf64_Sym))
                                  .Build();
    const Platform::ElfSymbolTable table = Table(image, SHT_SYMTAB);
    EXPECT_EQ(table.Size(), 1u);
    EXPECT_EQ(NameAt(table, 0x1000), "fn_without_en");  // cut at the table's end
    EXPECT_EQ(NameAt(table, 0x2000), "<none>");
}

// Needs a test program that still has its full symbol table; a stripped one would fail here.
TEST(ElfSymbolTable, ReadsTheRunningProgram) {
    const Platform::ElfSymbolTable table = Platform::ElfSymbolTable::ReadFile("/proc/self/exe");
    EXPECT_TRUE(table.IsFull());
    EXPECT_GT(table.Size(), 1000u);
    EXPECT_TRUE(Platform::ElfSymbolTable::ReadFile("/no/such/file").Empty());
}

}  // namespace
