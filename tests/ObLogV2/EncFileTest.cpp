/*
 * Checks the enciphered log from both ends: the bytes a device puts in its file, and what the
 * decoder makes of them. The round trips start with WriteEnc and hand its path to DecryptLogFile,
 * which returns an empty string for success and otherwise a reason. DecryptLogStream is driven
 * alone with stream buffers that fail. The failure tests also change state outside their own
 * objects, such as the key setting, capabilities and the file size limit, and put it back before
 * they end, because later tests run in the same process.
 */
#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <csignal>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <streambuf>
#include <string>

#include "ESS/Exceptions.h"
#include "ObLogV2/Output/LogEncFileOutputV2.h"
#include "ObLogV2/Output/LogFileKey.h"
#include "Support/TempDir.h"
#include "Utils/FileSystem.h"

namespace {

using namespace ObLogV2;
namespace fs = std::filesystem;

// The decoder tests below show how it is judged: a changed letter among the first four bytes gives
// "Bad header", a changed eighth byte gives "Bad version".
const std::string c_header("LOGZ\x20\x10\xAB\x01", 8);
// The first keystream bytes of the default key (MT19937, top byte of each output).
const std::uint8_t c_keystream[] = {0x68, 0x2D, 0x68, 0x8E, 0x3F, 0x1E, 0x48, 0x20};

// A file of exactly eight bytes gives an empty string; for a shorter one substr throws
// std::out_of_range.
std::string Payload(const fs::path& file) { return Testing::ReadBytes(file).substr(8); }

// Writes the lines through a new enciphered device and returns its file.
fs::path WriteEnc(const fs::path& folder, std::initializer_list<std::wstring> lines,
                  std::uint32_t key = c_defaultLogFileKey) {
    // The result goes out of scope on return, so the callers read the file without holding the
    // device.
    const FileOutputResult res = CreateEncFileOutput(folder, key);
    for (const std::wstring& line : lines) res.m_device->Write(line);
    return res.m_path;
}

TEST(EncFileOutput, GoldenHeaderAndKeystream) {
    Testing::TempDir tmp;
    // "abc" and its "\n" take four bytes, the accented letter three with its own, which makes the
    // seven payload bytes.
    const fs::path file = WriteEnc(tmp.Path(), {L"abc", L"\u00e9"});
    const std::string bytes = Testing::ReadBytes(file);
    // An ASSERT, since the loop below indexes bytes up to 8 + 6.
    ASSERT_EQ(bytes.size(), 8u + 7u);
    EXPECT_EQ(bytes.substr(0, 8), c_header);
    const std::string plain = "abc\n\xC3\xA9\n";  // one keystream across lines, "\n" only
    for (std::size_t i = 0; i < plain.size(); ++i) {
        // XOR of the file byte with the plain byte gives the keystream back: 'a' is 0x61 and the
        // first key byte 0x68, so the file holds 0x09. The first payload byte being 'a' also shows
        // that no BOM is enciphered.
        EXPECT_EQ(static_cast<std::uint8_t>(bytes[8 + i] ^ plain[i]), c_keystream[i]) << i;
    }
    EXPECT_EQ(file.filename().string().rfind("log_", 0), 0u);
}

TEST(EncFileOutput, EveryFileRestartsTheKeystreamAndTheKeyIsASetting) {
    Testing::TempDir tmp;
    const fs::path a = WriteEnc(tmp / "a", {L"one", L"two"});
    const fs::path b = WriteEnc(tmp / "b", {L"one", L"two"});
    // Equal lines under an equal key give equal bytes; a keystream that ran on from file a into
    // file b would make them differ.
    EXPECT_EQ(Payload(a), Payload(b));
    const fs::path other = WriteEnc(tmp / "c", {L"one", L"two"}, 12345);
    EXPECT_NE(Payload(other), Payload(a));

    // The setting outlives this test's objects, so the default is put back right after the one
    // device that has to pick it up.
    SetLogFileKey(12345);
    EXPECT_EQ(LogFileKey(), 12345u);
    const fs::path viaSetting = CreateEncFileOutput(tmp / "d").m_path;
    SetLogFileKey(c_defaultLogFileKey);
    // The key is passed explicitly here, as the setting already holds the default again.
    EXPECT_EQ(DecryptLogFile(other, tmp / "out.log", 12345), "");
    EXPECT_EQ(Testing::ReadBytes(tmp / "out.log"), "\xEF\xBB\xBFone\ntwo\n");
    // No line was written to this device, so the header must be in the file from its creation, and
    // it does not depend on the key.
    EXPECT_EQ(Testing::ReadBytes(viaSetting), c_header);
}

TEST(EncFileOutput, UnopenableFileThrows) {
    Testing::TempDir tmp;
    // A regular file stands where a folder is needed, which fails for root too, as no permission
    // is involved.
    const fs::path blocker = tmp.WriteFile("file", "x");
    testing::internal::CaptureStderr();
    try {
        static_cast<void>(CreateEncFileOutput(blocker / "sub"));
        ADD_FAILURE() << "no exception";
    } catch (const ESS::Exception& e) {
        EXPECT_EQ(e.Text(), L"Can't open file ");
    }
    testing::internal::GetCapturedStderr();
}

TEST(LogDecoder, RoundTripGivesTheLinesWithBom) {
    Testing::TempDir tmp;
    const fs::path enc = WriteEnc(tmp.Path(), {L"time|thread|path|tag|data", L"first \u20ac", L"second\n||||more"});
    const fs::path out = DecodedLogPath(enc);
    // The decoded name keeps the stem and the folder: "log_x.log" becomes "log_x_dc.log" beside
    // it.
    EXPECT_EQ(out, tmp / (enc.stem().string() + "_dc.log"));
    const std::string expected = "\xEF\xBB\xBFtime|thread|path|tag|data\nfirst \xE2\x82\xAC\nsecond\n||||more\n";
    EXPECT_EQ(DecryptLogFile(enc, out), "");
    EXPECT_EQ(Testing::ReadBytes(out), expected);
    EXPECT_EQ(DecryptLogFile(enc, out), "");  // again: the same, not appended
    EXPECT_EQ(Testing::ReadBytes(out), expected);
}

TEST(LogDecoder, HeaderOnlyAndWholeBlocks) {
    Testing::TempDir tmp;
    // A header without payload is a valid empty log: success, with nothing but the BOM in the
    // output.
    EXPECT_EQ(DecryptLogFile(tmp.WriteFile("h.log", c_header), tmp / "h_dc.log"), "");
    EXPECT_EQ(Testing::ReadBytes(tmp / "h_dc.log"), "\xEF\xBB\xBF");

    // A payload of exactly two blocks: the last, empty read ends the loop.
    const std::wstring line(128 * 1024 - 1, L'x');
    // Each line has 131071 characters and gains a "\n", so the two make 2 * 131072 bytes.
    const fs::path enc = WriteEnc(tmp / "big", {line, line});
    EXPECT_EQ(DecryptLogFile(enc, tmp / "big.out"), "");
    const std::string narrow(line.size(), 'x');
    EXPECT_EQ(Testing::ReadBytes(tmp / "big.out"), "\xEF\xBB\xBF" + narrow + "\n" + narrow + "\n");
}

TEST(LogDecoder, InputFailures) {
    Testing::TempDir tmp;
    // The short input has seven bytes, one less than a header, and fails by size although those
    // bytes are right. The version case keeps the first seven bytes and changes the eighth, so it
    // gets past the header check.
    const struct {
        const char* name;
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"short.log", std::string("LOGZ\x20\x10\xAB", 7), "Bad size"},
        {"magic.log", std::string("LOGX\x20\x10\xAB\x01", 8), "Bad header"},
        {"plain.log", "\xEF\xBB\xBFtime|thread", "Bad header"},
        {"version.log", std::string("LOGZ\x20\x10\xAB\x02tail", 12), "Bad version"},
    };
    for (const auto& tc : cases) {
        const fs::path in = tmp.WriteFile(tc.name, tc.bytes);
        EXPECT_EQ(DecryptLogFile(in, tmp / "out.log"), tc.reason) << tc.name;
    }
    const fs::path missing = tmp / "missing.log";
    EXPECT_EQ(DecryptLogFile(missing, tmp / "out.log"),
              "Can't open input file \"" + missing.string() + "\": No such file or directory");
    // A folder exists and could pass a mere existence check, so it has a reason of its own.
    fs::create_directory(tmp / "folder.log");
    EXPECT_EQ(DecryptLogFile(tmp / "folder.log", tmp / "out.log"),
              "Can't open input file \"" + (tmp / "folder.log").string() + "\": not a regular file");
}

TEST(LogDecoder, AnOutputThatIsTheInputIsRefusedAndTheInputKept) {
    Testing::TempDir tmp;
    const fs::path in = WriteEnc(tmp.Path(), {L"line"});
    const std::string bytes = Testing::ReadBytes(in);
    // A hard link has another name but is the same file, so comparing paths would miss it; the
    // second output is the input's own path.
    fs::create_hard_link(in, tmp / "linked.log");
    for (const fs::path& out : {tmp / "linked.log", in}) {
        SCOPED_TRACE(out.string());
        EXPECT_EQ(DecryptLogFile(in, out), "Can't open output file \"" + out.string() + "\": it is the input file");
        // Opening the output with truncation before the comparison would already have emptied the
        // input.
        EXPECT_EQ(Testing::ReadBytes(in), bytes);
    }
}

// Without the capabilities that let root read anything while they are in force.
class NoPermissionOverride {
public:
    // If either system call fails, m_changed stays false and the destructor leaves the
    // capabilities alone.
    NoPermissionOverride() {
        if (::syscall(SYS_capget, &m_header, m_saved) != 0) return;
        // Version 3 of the interface passes two 32-bit halves. Both capabilities have numbers
        // below 32, so only the first half changes.
        __user_cap_data_struct reduced[2] = {m_saved[0], m_saved[1]};
        // The permitted set is left as it is; without it the destructor could not raise the
        // effective bits again.
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        m_changed = ::syscall(SYS_capset, &m_header, reduced) == 0;
    }
    ~NoPermissionOverride() {
        if (m_changed) ::syscall(SYS_capset, &m_header, m_saved);
    }

private:
    // The pid 0 means the calling thread.
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_saved[2]{};
    bool m_changed = false;
};

TEST(LogDecoder, InputThatCannotBeOpened) {
    Testing::TempDir tmp;
    const fs::path in = tmp.WriteFile("x.log", c_header);
    fs::permissions(in, fs::perms::none);
    // Declared after the folder, so it is destroyed first and the folder is removed with the old
    // capabilities back.
    const NoPermissionOverride noOverride;
    EXPECT_EQ(DecryptLogFile(in, tmp / "out.log"), "Can't open input file");
}

TEST(LogDecoder, OutputFailures) {
    Testing::TempDir tmp;
    const fs::path in = WriteEnc(tmp.Path(), {L"line"});
    // The decoder does not create missing folders for its output.
    EXPECT_EQ(DecryptLogFile(in, tmp / "missing" / "out.log"), "Can't open output file");
    // The link dangles; an open that followed it would create the target.
    fs::create_symlink(tmp / "target", tmp / "link.log");
    EXPECT_EQ(DecryptLogFile(in, tmp / "link.log"), "Can't open output file");
    EXPECT_FALSE(fs::exists(tmp / "target"));
    EXPECT_EQ(DecryptLogFile(in, "/dev/full"), "Can't open output file");  // not a regular file
}

// Files of the process may grow to the limit only (a full disk, as far as the decoder sees).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        // The default action of SIGXFSZ ends the process, so it is ignored before the limit drops;
        // a write past the limit then fails with EFBIG.
        m_oldHandler = ::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        rlimit limit = m_saved;
        // Only the soft limit moves. A process without privileges could not raise a lowered hard
        // limit again.
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        ::signal(SIGXFSZ, m_oldHandler);
    }

private:
    rlimit m_saved{};
    sighandler_t m_oldHandler;
};

TEST(LogDecoder, OutputThatCannotGrow) {
    Testing::TempDir tmp;
    const fs::path in = WriteEnc(tmp.Path(), {L"line"});
    {
        // With no byte allowed the file can still be created, and the BOM is the first write to
        // fail.
        FileSizeLimit limit(0);
        EXPECT_EQ(DecryptLogFile(in, tmp / "bom.log"), "Can't write BOM to output file");
    }
    {
        // Three bytes are just the BOM, so the failure moves on to the first block.
        FileSizeLimit limit(3);
        EXPECT_EQ(DecryptLogFile(in, tmp / "block.log"), "Error write block");
    }
    // What was written before the failure stays.
    EXPECT_EQ(Testing::ReadBytes(tmp / "block.log"), "\xEF\xBB\xBF");
}

// Fails every transfer.
class BrokenBuf : public std::streambuf {
protected:
    // The read functions of std::istream catch this and set badbit, which tells a failure from the
    // plain end of input that a returned eof would mean.
    int_type underflow() override { throw std::ios_base::failure("read"); }
    int_type overflow(int_type) override { return traits_type::eof(); }
    // Zero characters taken makes std::ostream::write set badbit.
    std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

TEST(LogDecoder, StreamFailuresAreFailures) {
    BrokenBuf broken;
    std::istream badIn(&broken);
    std::ostringstream sink;
    EXPECT_EQ(DecryptLogStream(badIn, sink), "Error read block");

    std::istringstream in(std::string("payload"));
    std::ostream badOut(&broken);
    EXPECT_EQ(DecryptLogStream(in, badOut), "Error write block");

    std::istringstream empty;
    // An empty stream is a success and leaves the sink empty, so neither the header check nor the
    // BOM belongs to the stream function.
    EXPECT_EQ(DecryptLogStream(empty, sink), "");
    EXPECT_EQ(sink.str(), "");
}

}  // namespace
