/*
 * Checks how debug facts are read out of an ELF file and how the places of a separate debug file
 * are derived from them. Several tests build an image in memory with ElfImage, some damage a
 * header through Patch, and Facts hands the bytes to the parser. Others read real paths, among
 * them a planted FIFO, to check what may be opened at all. The link name, build id and debug flag
 * that the parser fills in are the same fields that the candidate search takes as input, set by
 * hand there.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "ElfImage.h"
#include "Platform/DebugInfo.h"
#include "Platform/ElfFile.h"
#include "Support/PlantedFifo.h"
#include "Support/TempDir.h"

namespace {

using testing::ElementsAre;
using Testing::ElfImage;

// Reads, changes and writes back a header inside an image (which need not be aligned).
template <class T, class Fn>
void Patch(std::string& image, std::size_t offset, Fn change) {
    T value;
    std::memcpy(&value, image.data() + offset, sizeof value);
    change(value);
    std::memcpy(image.data() + offset, &value, sizeof value);
}

// Header n of the image starts at this offset plus n * sizeof(Elf64_Shdr), where 0 is the empty
// section and 1 the first one added.
std::uint64_t SectionTableOffset(const std::string& image) {
    Elf64_Ehdr header;
    std::memcpy(&header, image.data(), sizeof header);
    return header.e_shoff;
}

// The reader refers to the image without copying it, so the image has to live until the facts have
// been read.
Platform::ElfDebugFacts Facts(const std::string& image) {
    return Platform::ReadElfDebugFacts(Testing::ImageReader(image), image.size());
}

// One note: a 12-byte header, the owner name and the raw id. The id is not padded, so the note
// must be the last one in its section.
std::string BuildIdNote(const std::string& id) {
    Elf64_Nhdr n{};
    n.n_namesz = 4;
    n.n_descsz = static_cast<Elf64_Word>(id.size());
    n.n_type = NT_GNU_BUILD_ID;
    std::string note(reinterpret_cast<const char*>(&n), sizeof n);
    // The explicit length keeps the terminating NUL, which n_namesz counts: three letters and the
    // NUL make 4.
    note += std::string("GNU\0", 4);
    note += id;
    return note;
}

TEST(ElfDebugFacts, FindsDebugInformationSymbolsLinkAndBuildId) {
    // The link section holds the name, NULs up to a multiple of four and a four-byte checksum: 9 +
    // 3 + 4 = 16 bytes. The id bytes 01 ab ff come back as two lower-case hex digits each.
    const std::string image = ElfImage()
                                  .Section(".text", SHT_PROGBITS, "code")
                                  .Section(".note.gnu.build-id", SHT_NOTE, BuildIdNote("\x01\xab\xff"))
                                  .Section(".debug_info", SHT_PROGBITS, "dwarf")
                                  .Section(".symtab", SHT_SYMTAB, std::string(24, '\0'))
                                  .Section(".gnu_debuglink", SHT_PROGBITS, std::string("app.debug\0\0\0crc!", 16))
                                  .Build();
    const Platform::ElfDebugFacts facts = Facts(image);
    EXPECT_TRUE(facts.m_isElf);
    EXPECT_TRUE(facts.m_hasDebugInfo);
    EXPECT_TRUE(facts.m_hasSymtab);
    EXPECT_EQ(facts.m_debugLink, "app.debug");
    EXPECT_EQ(facts.m_buildId, "01abff");
}

TEST(ElfDebugFacts, SectionsWithoutBytesDoNotCount) {
    // What strip leaves, or a debug section that is only reserved.
    const Platform::ElfDebugFacts facts =
        Facts(ElfImage().Section(".debug_info", SHT_NOBITS, "xxxx").Section(".zdebug_info", SHT_PROGBITS, "").Build());
    EXPECT_TRUE(facts.m_isElf);
    EXPECT_FALSE(facts.m_hasDebugInfo);
    EXPECT_FALSE(facts.m_hasSymtab);
    // The counterpart: a single byte in a section of the compressed name is enough to count as
    // debug information.
    EXPECT_TRUE(Facts(ElfImage().Section(".zdebug_info", SHT_PROGBITS, "z").Build()).m_hasDebugInfo);
}

TEST(ElfDebugFacts, ALinkThatCouldLeaveTheSearchFoldersIsIgnored) {
    for (const char* link : {"../../etc/passwd", "/abs.debug", "sub/x.debug", ".."}) {
        // Adding the NUL gives the link a proper end, so a missing terminator cannot be the cause
        // of the empty result.
        const std::string bytes = std::string(link) + '\0';
        EXPECT_EQ(Facts(ElfImage().Section(".gnu_debuglink", SHT_PROGBITS, bytes).Build()).m_debugLink, "") << link;
    }
}

TEST(ElfDebugFacts, BrokenFilesGiveNoFactsAndNoFault) {
    const std::string good = ElfImage().Section(".debug_info", SHT_PROGBITS, "dwarf").Build();
    // The undamaged image must pass first; otherwise the failures below would prove nothing about
    // the damage.
    ASSERT_TRUE(Facts(good).m_hasDebugInfo);

    std::string notElf = good;
    notElf[1] = 'X';
    std::string elf32 = good;
    elf32[EI_CLASS] = ELFCLASS32;
    std::string badNameIndex = good;
    // The image has three section headers (empty, .debug_info, name table), so index 200 names
    // none of them.
    Patch<Elf64_Ehdr>(badNameIndex, 0, [](Elf64_Ehdr& h) { h.e_shstrndx = 200; });
    std::string sectionsPastTheEnd = good;
    // Only 8 bytes remain after this offset, less than one section header.
    Patch<Elf64_Ehdr>(sectionsPastTheEnd, 0, [&](Elf64_Ehdr& h) { h.e_shoff = good.size() - 8; });

    // The literal is split because E is a hex digit and would otherwise be read as part of the
    // \x7f escape. Dropping the last byte cuts into the section table, which ElfImage puts at the
    // very end.
    for (const std::string& image : {std::string(), std::string("\x7f" "ELF"), notElf, elf32, good.substr(0, good.size() - 1),
                                     badNameIndex, sectionsPastTheEnd}) {
        const Platform::ElfDebugFacts facts = Facts(image);
        EXPECT_FALSE(facts.m_isElf);
        EXPECT_FALSE(facts.m_hasDebugInfo);
    }
}

// Damage to single sections costs only those sections: the file still counts as ELF, unlike with
// the broken file headers above.
TEST(ElfDebugFacts, ASectionPointingOutsideTheFileIsSkipped) {
    std::string image = ElfImage()
                            .Section(".gnu_debuglink", SHT_PROGBITS, std::string("a.debug\0", 8))
                            .Section(".debug_info", SHT_PROGBITS, "dwarf")
                            .Build();
    const std::size_t table = SectionTableOffset(image);
    const std::size_t past = image.size() + 100;
    // The link's bytes lie past the end; the second name lies past the name table.
    Patch<Elf64_Shdr>(image, table + sizeof(Elf64_Shdr), [past](Elf64_Shdr& h) { h.sh_offset = past; });
    // The bytes of .debug_info are still intact here; without a readable name the section cannot
    // be recognised.
    Patch<Elf64_Shdr>(image, table + 2 * sizeof(Elf64_Shdr), [](Elf64_Shdr& h) { h.sh_name = 100000; });
    const Platform::ElfDebugFacts facts = Facts(image);
    EXPECT_TRUE(facts.m_isElf);
    EXPECT_EQ(facts.m_debugLink, "");
    EXPECT_FALSE(facts.m_hasDebugInfo);
}

TEST(ElfDebugFacts, TheRunningExecutableIsReadFromItsFile) {
    const Platform::ElfDebugFacts facts = Platform::ReadElfDebugFactsFromFile("/proc/self/exe");
    EXPECT_TRUE(facts.m_isElf);
    EXPECT_TRUE(facts.m_hasSymtab);
    // Two digits stand for each byte, so the length is even; this also holds when the program has
    // no build id and the string is empty.
    EXPECT_EQ(facts.m_buildId.size() % 2, 0u);
    EXPECT_FALSE(Platform::ReadElfDebugFactsFromFile("/no/such/file").m_isElf);
    EXPECT_FALSE(Platform::ReadElfDebugFactsFromFile("/proc/self").m_isElf);  // a folder
}

TEST(ElfFileReader, OpensRegularFilesOnlyAndNeverWaitsOnAFifo) {
    const Testing::TempDir dir;
    const Testing::PlantedFifo fifo(dir / "app.debug");
    ASSERT_TRUE(fifo.Made());
    // A FIFO with no writer would hold a blocking open for good; with a writer it would
    // hand over whatever the writer sends.
    for (const bool withWriter : {false, true}) {
        // On Linux, opening a FIFO for reading and writing does not wait for another end, so the
        // test can act as the writer itself.
        const int writer = withWriter ? ::open(fifo.Path().c_str(), O_RDWR | O_CLOEXEC) : -1;
        // Starts as true so that the check for false also shows that the call ran and stored its
        // answer.
        bool opened = true;
        EXPECT_TRUE(fifo.ReturnsWithoutWaiting([&] { opened = Platform::ElfFileReader(fifo.Path()).IsOpen(); }))
            << "with a writer: " << withWriter;
        EXPECT_FALSE(opened);
        if (writer >= 0) ::close(writer);
    }
    // The loop has closed its writer, so this call meets a FIFO without one.
    bool factsRead = true;
    EXPECT_TRUE(fifo.ReturnsWithoutWaiting([&] { factsRead = Platform::ReadElfDebugFactsFromFile(fifo.Path()).m_isElf; }));
    EXPECT_FALSE(factsRead);

    // Both functions must agree on every path. The link /proc/self/exe is followed to a regular
    // file, while a FIFO, a folder, a device and a missing path are refused.
    const struct {
        std::string path;
        bool regular;
    } cases[] = {{"/proc/self/exe", true}, {fifo.Path(), false}, {dir.Path(), false}, {"/dev/null", false},
                 {(dir / "missing").string(), false}};
    for (const auto& c : cases) {
        EXPECT_EQ(Platform::IsRegularFile(c.path), c.regular) << c.path;
        EXPECT_EQ(Platform::ElfFileReader(c.path).IsOpen(), c.regular) << c.path;
    }
}

// The order of the list matters, not just its contents. The first two digits of the build id
// become a folder and the rest the file name: abcdef01 gives ab/cdef01.debug. Without facts only
// the program's path with .debug added remains, and without a program path there are no
// candidates, whatever the facts say.
TEST(SeparateDebugFile, CandidatesFollowTheDebuggersSearchOrder) {
    Platform::ElfDebugFacts facts;
    facts.m_debugLink = "app.dbg";
    facts.m_buildId = "abcdef01";
    EXPECT_THAT(Platform::SeparateDebugFileCandidates("/opt/vdi/app", facts),
                ElementsAre("/opt/vdi/app.debug", "/opt/vdi/app.dbg", "/opt/vdi/.debug/app.dbg",
                            "/usr/lib/debug/opt/vdi/app.dbg", "/usr/lib/debug/.build-id/ab/cdef01.debug"));
    EXPECT_THAT(Platform::SeparateDebugFileCandidates("/opt/vdi/app", {}), ElementsAre("/opt/vdi/app.debug"));
    EXPECT_THAT(Platform::SeparateDebugFileCandidates("", facts), ElementsAre());
}

TEST(SeparateDebugFile, DecidesWhetherDebugInformationIsThere) {
    Platform::ElfDebugFacts facts;
    facts.m_debugLink = "app.dbg";
    std::set<std::string> files;
    // Stands in for the disk. It refers to the set, so each new assignment to files changes what
    // the next call finds.
    auto exists = [&files](const std::string& path) { return files.count(path) != 0; };

    EXPECT_FALSE(Platform::HasDebugInformation("/opt/vdi/app", facts, exists));
    files = {"/opt/vdi/app.debug"};
    EXPECT_TRUE(Platform::HasDebugInformation("/opt/vdi/app", facts, exists));
    files = {"/opt/vdi/.debug/app.dbg"};
    EXPECT_TRUE(Platform::HasDebugInformation("/opt/vdi/app", facts, exists));
    files.clear();
    // Debug information inside the program itself is enough, even with no separate file present.
    facts.m_hasDebugInfo = true;
    EXPECT_TRUE(Platform::HasDebugInformation("/opt/vdi/app", facts, exists));
}

}  // namespace
