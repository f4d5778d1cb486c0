// Writes the starting corpus of every fuzz target into <folder>/<target>/, from the inputs
// the unit tests use: fuzz-seeds <folder>.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <initializer_list>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "ObLogV2/Output/LogEncFormat.h"
#include "ObLogV2/Output/LogFileKey.h"
#include "ObLogV2/Output/LogStreamTransform.h"
#include "ObMeta/ObMetaMsgpackSerializer.h"
#include "Platform/ElfImage.h"
#include "Tests/ObMetaTests/ObMetaExampleData.h"
#include "Platform/SmBiosFixtures.h"
#include "SessTranspLayer/StlPacketSerializer.h"
#include "Utils/ByteArray.h"
#include "UtilsZlib/ZlibDeflate.h"
#include "VelorinVdi/Common/Compression.h"
#include "VelorinVdi/VirtChTunnel/VirtChProto.h"

namespace {

namespace fs = std::filesystem;

using Seeds = std::vector<std::string>;

// Builds lists of byte strings, one list for each target, and writes every string to a file of its
// own under the folder named on the command line. main asks AllSeeds for the whole map once;
// AllSeeds makes the harder inputs with the helpers before it, such as compressed streams gathered
// by this sink, enciphered logs, packets, ELF images and relay scripts. Many seeds open with
// steering bytes that the target takes off first, so those must stand in the order in which the
// target reads them.
struct StringSink : Utils::IBiWriterStream {
    // Output may come in several pieces; appending keeps them in order as one string.
    void Write(const void* pData, std::uint64_t size) override {
        m_bytes.append(static_cast<const char*>(pData), static_cast<std::size_t>(size));
    }
    std::string m_bytes;
};

std::string Deflated(const std::string& plain, bool finish) {
    // Declared before the pipe that writes into it, so it is destroyed after the pipe.
    StringSink sink;
    Utils::ZlibDeflate pipe(sink, 4096);
    pipe.Deflate(plain.data(), static_cast<int>(plain.size()), finish);
    // The bytes are copied out while the pipe still exists, so the result is what Deflate had
    // handed over by its return and nothing the pipe might write later.
    return sink.m_bytes;
}

// The header goes in as it stands and only the body is transformed, in place, so the result is as
// long as the header and the plain text together. An empty text gives the bare header, which is
// one of the logz seeds.
std::string Enciphered(const std::string& plain) {
    std::string bytes(reinterpret_cast<const char*>(ObLogV2::EncFormat::c_header), sizeof(ObLogV2::EncFormat::c_header));
    std::string body = plain;
    // Built anew on each call, so no state carries over from one seed to the next.
    ObLogV2::Details::StreamTransform transform(ObLogV2::LogFileKey());
    transform.ProcessInPlace(reinterpret_cast<std::uint8_t*>(body.data()), body.size());
    return bytes + body;
}

// Session-layer packets behind the chunk-size bytes: a handshake, data, and a damaged copy.
std::string StlPackets(std::string steering) {
    using SessTranspLayer::StlCmd;
    using SessTranspLayer::StlPacket;
    const auto bytes = [](const StlPacket& p) {
        const Utils::ByteArray a = SessTranspLayer::StlPacketSerializer::Serialize(p);
        return std::string(reinterpret_cast<const char*>(a.Data()), a.Size());
    };
    const std::string data = bytes(StlPacket(7, 9, 1, StlCmd::cmdData, Utils::ByteArray(std::string(300, 'd'))));
    std::string damaged = data;
    // Flipping one bit keeps the length, so the copy differs from the good packet only in its
    // content.
    damaged[100] ^= 0x10;
    // The word in front begins no packet, so the reader has to get past it to the handshake. The
    // good data packet stands on both sides of the damaged one, which shows whether reading goes
    // on behind the damage; all three carry number 1, and the ping carries 2.
    return steering + "garbage" + bytes(StlPacket(7, 9, 0, StlCmd::cmdConnect, {})) + data + damaged + data +
           bytes(StlPacket(7, 9, 2, StlCmd::cmdPing, {}));
}

// A client's session as the server end of a connection reads it, behind the steering
// bytes: a handshake, data, a ping, a damaged packet (the session ends), a new handshake,
// data and a disconnect.
std::string StlSession(std::string steering) {
    using SessTranspLayer::StlCmd;
    using SessTranspLayer::StlPacket;
    // The sender's 7 is fixed; session, number, command and payload vary. An empty payload becomes
    // a default ByteArray instead of one built from an empty string.
    const auto bytes = [](std::uint32_t session, std::uint16_t num, StlCmd::Value cmd, const std::string& payload) {
        const Utils::ByteArray a = SessTranspLayer::StlPacketSerializer::Serialize(
            StlPacket(7, session, num, cmd, payload.empty() ? Utils::ByteArray() : Utils::ByteArray(payload)));
        return std::string(reinterpret_cast<const char*>(a.Data()), a.Size());
    };
    // Takes number 3, the same as the good packet sent just before it, so the number is not what
    // sets the two apart from a well-formed repeat; the flipped bit is.
    std::string damaged = bytes(9, 3, StlCmd::cmdData, std::string(300, 'e'));
    damaged[40] ^= 0x01;
    // Session 9 counts 0, 1, 2, 3 and then meets the damaged packet. The new handshake opens
    // session 10, whose numbers start at 0 again and end with the disconnect at 2.
    return steering + bytes(9, 0, StlCmd::cmdConnect, "") + bytes(9, 1, StlCmd::cmdData, "hello") +
           bytes(9, 2, StlCmd::cmdPing, "") + bytes(9, 3, StlCmd::cmdData, std::string(3000, 'd')) + damaged +
           bytes(10, 0, StlCmd::cmdConnect, "") + bytes(10, 1, StlCmd::cmdData, "again") +
           bytes(10, 2, StlCmd::cmdDisc, "");
}

// A relay script behind its flag byte: steps of (what, how much), see SessionRelayFuzz.cpp.
std::string RelayScript(char flag, const std::vector<std::pair<int, int>>& steps) {
    std::string script(1, flag);
    // Each step takes exactly two bytes, so a script is one byte plus twice its steps. The casts
    // to char keep the low eight bits: 0x88 stays the byte 0x88, which has the high bit set and so
    // means 8 units of 16 KiB, or 128 KiB.
    for (const auto& [what, much] : steps) {
        script += static_cast<char>(what);
        script += static_cast<char>(much);
    }
    return script;
}

std::vector<std::pair<int, int>> Repeat(int count, std::pair<int, int> step) {
    return std::vector<std::pair<int, int>>(static_cast<std::size_t>(count), step);
}

// Puts the parts one behind the other in the order given, so that single steps can stand between
// repeated ones. The relay script that backs up both sides joins 3, 1, 12, 12, 6, 6, 4 and 20
// steps into 64, which RelayScript turns into 129 bytes.
std::vector<std::pair<int, int>> Joined(std::initializer_list<std::vector<std::pair<int, int>>> parts) {
    std::vector<std::pair<int, int>> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Packets as the tunnel's client end sends them, after one chunk-size byte.
// isRequest: as the endpoint side sends them (the virtual-desktop side's answer with 0).
// counts: a refusal and a count follow, as a side that knows them sends them.
std::string TunnelPackets(std::uint8_t chunkSize, std::uint8_t isRequest = 1, bool counts = false) {
    // The packet receiver target adds one to this byte: 0 feeds the stream one byte at a time, and
    // 255 feeds it in chunks of 256.
    std::string bytes(1, static_cast<char>(chunkSize));
    // One header serves every packet below and is changed between them, so the order of the
    // assignments and the append calls matters: a field set for one packet stays set for the next.
    MbProtocol::PackHeader header;
    header.isRequest = isRequest;
    header.ver = 1;
    const auto append = [&](const Utils::ByteArray& packet) {
        bytes.append(reinterpret_cast<const char*>(packet.Data()), packet.Size());
    };
    VelorinVdi::VirtChTunnel::Data data;
    data.m_id = 5;
    data.m_strData = "{\"type\": \"send\", \"id\": 5, \"data\": \"abc\"}";
    append(MbProtocol::MakePacket(header, data));
    const std::string text(2000, 'x');
    data.m_id = 300;
    // The record is used again, so the old text has to go, or the second packet would carry both
    // the JSON and the compressed bytes.
    data.m_strData.clear();
    data.m_binData = VelorinVdi::Common::ZlipCompress(text.data(), text.size(), std::nullopt, nullptr);
    append(MbProtocol::MakePacket(header, data));
    // The data packets leave the command as PackHeader sets it; the status, the refusal and the
    // count go out as 1, 2 and 3.
    header.cmd = MbProtocol::CommandId(1);
    header.contextToDispatch = MbProtocol::ContextId(0xA2000001);
    VelorinVdi::VirtChTunnel::RemoteSideStatus status;
    status.m_connected = true;
    append(MbProtocol::MakePacket(header, status));
    if (counts) {
        // Takes back the context set for the status packet, which the shared header would
        // otherwise carry into the refusal and the count.
        header.contextToDispatch = MbProtocol::ContextId(0);
        header.cmd = MbProtocol::CommandId(2);
        VelorinVdi::VirtChTunnel::DataRefused refused;
        // 300 is also the id of the compressed data packet earlier in this stream.
        refused.m_id = 300;
        refused.m_reason = "no room";
        append(MbProtocol::MakePacket(header, refused));
        header.cmd = MbProtocol::CommandId(3);
        VelorinVdi::VirtChTunnel::DataTaken taken;
        taken.m_count = 2;
        append(MbProtocol::MakePacket(header, taken));
    }
    return bytes;
}

std::string Packed(const ObMeta::ObjectBase& record) {
    Utils::ByteArray bytes;
    ObMeta::ObMetaMsgpackSerializer::Serialize(record, bytes);
    return std::string(reinterpret_cast<const char*>(bytes.Data()), bytes.Size());
}

std::string Elf() {
    // The length is spelled out because a string made from the bare literal would stop at its
    // leading zero byte. The first argument of each symbol below is an offset into this table:
    // local_fn starts at 1, global_fn at 1 + 8 + 1 = 10, alias_fn at 10 + 9 + 1 = 20. Renaming one
    // entry therefore moves the offsets of all that follow, as well as the total of 54.
    const std::string names = std::string("\0local_fn\0global_fn\0alias_fn\0data\0asm_entry\0undefined\0", 54);
    // The entry of zeros comes first, as the ELF format asks of a symbol table. local_fn covers
    // 0x1000 up to 0x1020, exactly where global_fn begins; the weak alias_fn shares that address
    // but has size 0. asm_entry has no size either, data is an object and not a function, and the
    // last symbol has an address and a size but belongs to no section.
    const std::string symbols =
        Testing::SymbolEntry(0, STT_NOTYPE, STB_LOCAL, 0, 0) + Testing::SymbolEntry(1, STT_FUNC, STB_LOCAL, 0x1000, 0x20) +
        Testing::SymbolEntry(20, STT_FUNC, STB_WEAK, 0x1020, 0) + Testing::SymbolEntry(10, STT_FUNC, STB_GLOBAL, 0x1020, 0x10) +
        Testing::SymbolEntry(29, STT_OBJECT, STB_GLOBAL, 0x1030, 0x100) +
        Testing::SymbolEntry(34, STT_FUNC, STB_GLOBAL, 0x2000, 0) +
        Testing::SymbolEntry(44, STT_FUNC, STB_GLOBAL, 0x3000, 0x10, SHN_UNDEF);
    return Testing::ElfImage()
        .Section(".strtab", SHT_STRTAB, names)
        .Section(".symtab", SHT_SYMTAB, symbols, 1, sizeof(Elf64_Sym))
        .Build();
}

std::string ElfDynamic() {
    // Ten bytes: the leading zero, eight letters and the closing zero, so the name starts at
    // offset 1.
    const std::string names = std::string("\0exported\0", 10);
    // This image has dynamic symbols only, with no .symtab beside them. Its .bss is of the kind
    // that occupies no bytes in an ELF file, so its size must not be read as file contents.
    return Testing::ElfImage()
        .Section(".dynstr", SHT_STRTAB, names)
        .Section(".dynsym", SHT_DYNSYM,
                 Testing::SymbolEntry(0, STT_NOTYPE, STB_LOCAL, 0, 0) +
                     Testing::SymbolEntry(1, STT_FUNC, STB_GLOBAL, 0x401000, 0x40),
                 1, sizeof(Elf64_Sym))
        .Section(".bss", SHT_NOBITS, std::string(16, '\0'))
        .Build();
}

// The header names five columns, and the rows below it are uneven on purpose of variety: a blank
// line, rows whose first two fields are empty, a text with a separator inside it, and rows of two,
// three and four fields. The first record also holds a two-byte UTF-8 character and spaces around
// its path and tag.
const std::string c_logRecords =
    "time|thread|path|tag|data\n"
    "13:05:07.250 03/14|main|  R.Test  | Info |first \xC3\xA9\n"
    "\n"
    "||second line\n"
    "||third | line\n"
    "short|line\n"
    "13:05:08.000 03/14|main|R.Test|Warn\n"
    "13:05:09.000 03/14|worker|R\n"
    "13:05:10.000 03/14|worker|R.Other|Info|last\n";

// Addresses and ports are in hex. 0100007F is the loopback address as a little-endian kernel
// prints it, while the port reads in plain order: 2766 is 10086. The states are listening (0A),
// established (01) and time-wait (06); the time-wait row has inode 0, so no process can be found
// by it. Row 2 is skipped and the last row cannot be parsed.
const std::string c_procNetTcp =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0100007F:2766 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 6200 1 0000 100 0 0 10 0\n"
    "   1: 0100007F:2766 0100007F:C350 01 00000000:00000000 00:00000000 00000000  1000        0 6201 1 0000 20 4 30 10 -1\n"
    "   3: 0A00020F:D431 5DB8D822:01BB 06 00000000:00000000 03:00000ABC 00000000     0        0 0 3 0000\n"
    "   4: garbage line\n";

// An IPv6 address is printed as four 32-bit words, each in the machine's byte order. The first row
// is the IPv4 loopback mapped into IPv6, the second the IPv6 loopback. The proc target reads each
// table once as IPv4 and once as IPv6, so this one also meets the parser for the shorter
// addresses.
const std::string c_procNetTcp6 =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0000000000000000FFFF00000100007F:1F90 0000000000000000FFFF00000100007F:9C40 01 00000000:00000000 00:00000000 00000000  1000        0 7100 1\n"
    "   1: 00000000000000000000000001000000:1F90 00000000000000000000000001000000:9C41 01 00000000:00000000 00:00000000 00000000  1000        0 7101 1\n";

// The part of a stat line behind the parent's id, beginning with the process group; the seeds put
// the id, name, state and parent in front. The leading space is needed to part it from the
// parent's number. Three threads are given, and the twenty-digit number is the greatest unsigned
// 64-bit value.
const std::string c_statTail = " 1 1 0 -1 4194304 101 0 0 0 0 0 0 0 20 0 3 0 143202 3133440 400 18446744073709551615 1 2 3";

// The steering byte first, then the text.
std::string With(char steer, const std::string& text) { return std::string(1, steer) + text; }

// The characters' bytes as they lie in memory, without a terminator. The seed's steering byte must
// ask for raw wide text, or the target would read these bytes as UTF-8.
std::string Wide(const std::wstring& text) {
    return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
}

// Each key becomes a folder name and each place in a list a file number, so a seed put in the
// middle renumbers those behind it. Seeds with zero bytes inside are built with an explicit
// length, since a bare literal would end at the first zero.
std::map<std::string, Seeds> AllSeeds() {
    std::map<std::string, Seeds> seeds;
    // The number seed holds the least 32-bit int and the value one above the greatest, so the
    // target's integer extraction meets both sides of the range. Others repeat a key, in the same
    // case and in another, or leave out the name, the value or the equals sign.
    seeds["options"] = {
        " a = 1 ;b=2;; c = x = y ; ", "=v", "k=", "A=1;a=2", "", " ; ;;\t; ", "\va\f=\r1\n",
        "dropAfterSec = 10; dropWholePack = true", "a=1; a=2", "a=1; b", "a=1;  no equals here  ;c=3",
        "n = -2147483648; m = 2147483648; t = TRUE; f = 0",
    };
    // The first byte says where the target cuts the text into options and path names. In the seed
    // with 7, "R* = 2]" is seven bytes long, so the cut falls in front of RA.
    seeds["level_options"] = {
        With(40, "R=4; R.Test.Inner = 3;\n R.TagTest = 0x2ff ;\tR.TagTest.New = 4];;Test.Inner"),
        With(56, "R.A* = 2]; R.* = 8]; R.A.B = 1]; R.(x)+* = 3]A.B"),
        With(7, "R* = 2]RA"),
        With(11, "*****X = 7]Worker.X"),
        With(14, "**.**.**.X = 7]A.B.X"),
        With(5, "R = abcR"),
        With(9, "R = 33]R"),
        With(6, "R = 5R.Q"),
        With(12, "R=1; R = 2"),
        With(12, "R.Db = 0xg1"),
        With(20, "R.Db = !000000001]Db"),
    };
    // Comment marks stand where they are easily misread: inside quotes, nested, spread over three
    // lines, or closed without having been opened. The later seeds repeat sections and keys and
    // use section names that are empty or begin with a space or a digit.
    seeds["ini_document"] = {
        With(0, "// only a comment\n   \n/* block */"),
        With(0, "x = \"a//b\"\nx = a/*b\ny = 2\nstill */ z = 3"),
        With(0, "/* /* */ x = 1 */ y = 2\na /*/ = 1"),
        With(0, "x = \"abc // no comment\nx = 'a' // 'b\nx = 1\r\n\ty = 2 \t"),
        With(0, "x = 1\n// c\n  y = 2 */  "),
        With(1, "[a]\nx = 1\n[]\n[Sect-1 b_2]\n[ a]\n[1a]"),
        With(1, "x = 0\n[a]\nx = 1\n[a]\nx = 2"),
        With(7, "[a]\nx = 1\nx = 2\n[a]\ny = 3"),
        With(24, "# c\n{ block }\nx = 'q'"),
    };
    // The first byte is the line target's flags: 1 unquotes, 3 also changes the quote to the
    // single one, and 5 unquotes and changes the comment marks. The last seed's 2147483648 is one
    // above the greatest 32-bit int, for the item's AsInt.
    seeds["ini_line"] = {
        With(1, "a\n*/"),
        With(1, "x\n  15 \" 17  "),
        With(1, "15 \"16 17\n15 16\" 17\nok\n\na \" b"),
        With(1, "a\tb  c\n\"x \"y\" z\""),
        With(0, "name = \"value with // inside\" // comment\n/* x */ y = 2"),
        With(5, "a ; c\n(* x *) y = 1"),
        With(3, "a = 'b c'\nflag = TRUE\nn = -10\nm = 2147483648"),
    };
    // Steering 0 has the bytes read as UTF-8, and 1 takes them as raw wide characters, which is
    // why only the last seed goes through Wide. The long number is the greatest unsigned 64-bit
    // value; other seeds repeat a member's name or leave out its value.
    seeds["json"] = {
        With(0, "[1, 2]"),
        With(0, "{\"items\": [\"x\", [true]]}"),
        With(0, "{\"a\": {\"b\": [true, null]}}"),
        With(0, "{\n    \"type\" : \"x\",\n    \"list\" : [ 1, 2 ],\n    \"obj\" : {\n        \"a\" : 1\n    }\n}"),
        With(0, "// comment\n{\"n\": -1.5e300, \"u\": 18446744073709551615, \"s\": \"\\u00e9\\n\"} /* end */"),
        With(0, "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[0]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]"),
        With(0, "{\"a\": 1, \"a\": 2}"),
        With(0, "{\"a\": }"),
        With(1, Wide(L"{\"\u00e9\": [1, \"\U0001F600\"]}")),
    };
    const std::string text = "The quick brown fox jumps over the lazy dog\nabcdefgh      \nabcdefgh abcdefgh\n";
    std::string longText;
    // The text is 77 bytes, so this makes 15,400 bytes of pure repetition, which compress to a
    // small seed that inflates to far more than its own size.
    for (int i = 0; i < 200; ++i) longText += text;
    // Two steering bytes stand before every stream. The fourth seed is deflated without asking for
    // the finish, and the last has bytes behind the stream's end.
    seeds["zlib_inflate"] = {
        std::string("\x00\x00", 2) + Deflated(text, true),
        std::string("\x03\x10", 2) + Deflated(longText, true),
        std::string("\x00\x00\x78\x9c\x03\x00\x00\x00\x00\x01", 10),  // the stream of nothing
        std::string("\x01\x01", 2) + Deflated(text, false),
        std::string("\x00\x00", 2) + Deflated(text, true) + "trailing",
    };
    // Besides valid text there are bytes that UTF-8 forbids: a surrogate, a code point above the
    // highest one, and a zero in two bytes. The literal with b.log is split in two because a hex
    // escape takes in every hex digit after it, and the b would become part of the escape.
    seeds["utf8"] = {
        "int", "", "caf\xC3\xA9", "\xE9t\xE9", "\x80\xFF", "\xF0\x9F\x98\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80",
        "\xC0\x80", "a\xff" "b.log", Wide(L"\u014F\u014B"),
    };
    // Offsets carry some of these over a boundary: 23:30 on the last day of 2017 at -01:00 is
    // 00:30 of the next year in UTC, and the seed for 9999 passes the end of that year. The minus
    // sign written as three UTF-8 bytes is split from its digits, which the hex escape would
    // otherwise take in.
    seeds["time_text"] = {
        "2017-08-24T06:41:15Z",
        "2017-08-21T14:25:07.407+0200",
        "2017-08-21T14:25:07.407\xE2\x88\x92" "0200",
        "2017-08-24T06:41:15-02:30",
        "2017-12-31T23:30:00-01:00",
        "2016-02-29T12:00:00.5Z",
        "2017-08-24T06:41:15.1234567890Z",
        "9999-12-31T23:59:59-23:59",
        "1400-01-01T00:00:00+01",
        "Tue, 27 Aug 2019 21:14:53 GMT",
        "Thu, 29 Feb 2024 23:59:59 GMT",
    };
    // The same records come without and with a UTF-8 byte-order mark. Two headers lack a column,
    // tag in one and data in the other, and the last seed ends its lines with CR LF.
    seeds["log_reader"] = {
        c_logRecords,
        "\xEF\xBB\xBF" + c_logRecords,
        "time|thread|path|data\nx|y|z|w\n",
        "time|thread|path|tag\nfirst\nsecond",
        "time|thread|path|tag|data\r\n1|2|3|4|5\r\n||x\r\n",
    };
    // The logz target counts 8 header bytes, so the bare "LOGZ" is shorter than a header. The last
    // two have eight bytes before their single byte of body.
    seeds["logz"] = {
        Enciphered("time|thread|path|tag|data\nfirst \xE2\x82\xAC\nsecond\n||||more\n"),
        Enciphered(""),
        "LOGZ",
        std::string("LOGZ\x20\x10\xAB\x02", 8) + "x",
        std::string("LOGX\x20\x10\xAB\x01", 8) + "x",
    };
    // The steering byte cuts a key off the front: 5 takes "PPid:" and leaves the status block as
    // the body to search. The stat seeds have a name with parentheses and a space inside it and
    // one that is never closed; 4294967295 is the greatest value that fits 32 bits.
    seeds["proc"] = {
        With(0, c_procNetTcp),
        With(0, c_procNetTcp6),
        With(0, "31033 (cat) R 30986" + c_statTail),
        With(0, "7 (a) (b c) S 2" + c_statTail),
        With(0, "7 (cat R 1"),
        With(5, "PPid:Name:\tbash\nPPid:\t42\nThreads:\t3\n"),
        With(5, std::string("HOME=/root\0PATH=/bin\0EMPTY=\0", 29)),
        With(0, "socket:[12345]"),
        With(0, "4294967295"),
    };
    seeds["elf"] = {Elf(), ElfDynamic()};
    // One stream in chunks of 256, 1, 10 and 25 bytes, so packets are split at different places;
    // then the longer stream with a refusal and a count, in chunks of 256 and 8.
    seeds["packet_receiver"] = {TunnelPackets(255), TunnelPackets(0), TunnelPackets(9), TunnelPackets(24),
                                TunnelPackets(255, 1, true), TunnelPackets(7, 1, true)};
    // Steering: per step one byte, its low bits modulo 6 the step (0 a send, 1 a count, 2 a
    // refusal, 3 a status, 4 the link's end, 5 a new connection), bit 7 a variant (a burst of
    // 256 sends, a wide count, a refusal of no send of ours, a marked status); counts and
    // refusals take a byte. Then a far side that changes its word: an unmarked first status,
    // then a marked one, a count or a refusal; and a silent far side past the most kept for
    // it, which then speaks.
    const std::string bursts(32, '\x80');  // 8,192 sends
    // By the steering above, the first seed reads as a marked status, three sends, a count with
    // byte 2, a refusal with byte 0, the link's end, a new connection, two sends and the end
    // again: 13 bytes in all. The given length must match, as most of the steps are zero bytes.
    seeds["send_accounting"] = {std::string("\x83\0\0\0\x01\x02\x02\x00\x04\x05\0\0\x04", 13),
                                std::string("\0\0\x04\x05\0\x03\0\x04", 8),
                                std::string("\x83\0\x81\xff\xff\0\x82\x07\x02\x01\0\x04", 12),
                                std::string("\x04\0\x05\x01\x00\0\0\x02\x05\x01\x01", 11),
                                std::string("\x03\x83\0", 3),
                                std::string("\0\x03\0\x83\0\x01\x02\x04", 8),
                                std::string("\x03\0\x01\x01\0\x04", 6),
                                std::string("\x03\0\x02\0\0\x04", 6),
                                bursts + std::string("\0\x83\0\x04", 4),
                                bursts + std::string("\0\x03\0\x04", 4)};
    // These are packets of the virtual-desktop side, with isRequest 0, except the fourth, which
    // keeps the default of 1 and so comes from the other direction.
    seeds["hub_leg"] = {TunnelPackets(255, 0), TunnelPackets(0, 0), TunnelPackets(24, 0), TunnelPackets(255),
                        TunnelPackets(255, 0, true)};
    seeds["stl_reader"] = {StlPackets(std::string("\0\xff", 2)), StlPackets(std::string("\0\0", 2)),
                           StlPackets(std::string("\2\1\5\x40", 4))};
    // Steering: bit 0 client, bit 1 fragment timer, bit 2 connect first, bit 3 send back,
    // bit 4 disconnect at the end; then the chunk size.
    seeds["stl_connection"] = {StlSession(std::string("\x04\xff", 2)), StlSession(std::string("\x06\0", 2)),
                               StlSession(std::string("\x1c\x03", 2)), StlSession(std::string("\0\x40", 2)),
                               StlSession(std::string("\x15\x40", 2)), StlPackets(std::string("\x0c\x10", 2))};
    // The bytes of a frame, valid UTF-8 or not.
    seeds["json_utf8"] = {
        "{\"ver\": \"1.1\", \"type\": \"send\", \"id\": 4, \"data\": \"\xD0\x96\xF0\x9F\x98\x80\", \"method\": \"m\"}",
        "{\"ver\": \"1.1\", \"type\": \"send\", \"id\": 4, \"data\": \"\\uD800 \\uDFFF \\u0000\"}",
        "{\"ver\": \"1.0\", \"type\": \"request_exit\", \"reason\": \"\xC3\x28 \xED\xA0\x80 \xF4\x90\x80\x80 \xC0\xAF\"}",
        "/* c */ {\"ver\": \"1.1\", \"type\": \"request_info\", \"id\": 1} // end",
        "{\"ver\": \"1.1\", \"type\": \"nope\"}",
        "{\"ver\": \"1.1\", \"type\": \"send\", \"data\": \"\xE2\x82\"}",
        "[1, 2, {\"\xC3\xA9\": null}]",
        "{\"a\": }\xFF",
        // Longer than the bound in bytes, not in characters, and the other way round.
        "{\"ver\": \"1.1\", \"type\": \"send\", \"data\": \"" + std::string(17000, '\xE2') + "\"}",
        "{\"ver\": \"1.1\", \"type\": \"send\", \"data\": \"" + [] {
            std::string text;
            // Three bytes a character make 18,000 bytes but only 6,000 characters, so the text is
            // above the target's bound of 16,384 in one measure and well below it in the other.
            for (int i = 0; i < 6000; ++i) text += "\xE2\x82\xAC";
            return text;
        }() + "\"}",
        "[\"" + std::string(17000, 'a') + "\"]",
    };
    // Flag: bit 0 the peers obey the holds. Steps: 0 desktop frame, 1 user frame, 2 attach,
    // 3 desktop written, 4 user written, 5 session text, 6 binary and stray frames, 7 the user
    // connection fails (how much: low 4 bits handled, high 4 bits unread), 8 the desktop
    // connection closes; how much: bytes, or with the high bit units of 16 KiB.
    seeds["session_relay"] = {
        RelayScript(0, {{0, 20}, {6, 3}, {5, 10}, {2, 0}, {0, 30}, {1, 40}, {3, 0}, {4, 0}, {3, 0}, {4, 0}}),
        // Early frames past the byte bound, then sides backed up past the hard bounds.
        RelayScript(0, Joined({Repeat(3, {0, 0x80 | 40}), {{2, 0}}, Repeat(12, {1, 0xFF}), Repeat(12, {0, 0xFF}),
                               Repeat(6, {3, 0}), Repeat(6, {4, 0}), Repeat(4, {1, 0xFF}), Repeat(20, {3, 0})})),
        // A binary frame of no length asked for (it has one byte).
        RelayScript(0, {{6, 0}, {2, 0}, {6, 0}, {0, 1}}),
        // The user connection fails with frames handled, unread, unsent and waiting; sends
        // after it are refused until the close, those after the close only counted.
        RelayScript(0, Joined({{{2, 0}}, Repeat(70, {0, 30}), Repeat(2, {4, 0}), {{1, 20}, {7, 0x32}, {0, 10}},
                               {{8, 0}, {0, 10}, {5, 10}}, Repeat(80, {3, 0})})),
        // Lost while a side is backed up past its hard bound; obedient peers lose nothing.
        RelayScript(0, Joined({{{2, 0}}, Repeat(12, {0, 0xFF}), {{7, 0xF1}, {8, 0}}, Repeat(20, {3, 0})})),
        RelayScript(1, Joined({Repeat(10, {0, 0x88}), {{2, 0}}, Repeat(80, {0, 0x88}), {{7, 0x55}},
                               Repeat(30, {0, 0x88}), {{8, 0}}, Repeat(200, {3, 0})})),
        // Obedient peers: holds reached and let go, nothing dropped.
        RelayScript(1, Joined({Repeat(70, {0, 0x88}), {{2, 0}}, Repeat(100, {0, 0x88}), Repeat(100, {1, 0x88}),
                               Repeat(80, {4, 0}), Repeat(80, {3, 0}), Repeat(30, {0, 0x88})})),
    };
    // Among these are a key in another case, a key given twice, a setting inside a section, and
    // JSON values whose inner quotes are not escaped for the INI text around them. Retries is
    // above the greatest signed 16-bit number, and Limit is the greatest unsigned 64-bit one.
    seeds["config"] = {
        "",
        "// crash settings\nFullCrashDump = True\nAllowMultipleInstances = 0\n",
        "ThreadStackCaptureMode = AlwaysOff\nDoCrashJSON = \"{\"time_ms\": 5000, \"thread_name\": \"\", "
        "\"crash_type\": \"Assert\"}\"\n",
        "fullCrashDump = 1\nMbcAdapterLoss = 7 /* tweak */\n",
        "[Main]\nFullCrashDump = 1\n",
        "DoCrashJSON = 1\nDoCrashJSON = 2\n",
        "FullCrashDump = yes\n",
        "Port = 8080\nRetries = 40000\nLimit = 18446744073709551615\nEnabled = T\nHost = \"h\"\nTitle = "
        "Gr\xC3\xBC\xC3\x9F\n",
        "CleanFilesJson = {\"path\": \"/srv/app/Logs\", \"max_cnt\": 5, \"max_size_mb\": 20, "
        "\"regexp_mask\": \"\\\\.log$\", \"regexp_skip\": \"current\"}\n",
        "CleanFilesJson = {\"max_cnt\": -1}\r\nDisableStackTraces = 1\r\n",
    };
    // The target reads bodies as Contact and PhoneNumber, so this record of another type gives its
    // reader fields written from a different declaration.
    ObMetaExampleData::ABitDifferentPhoneNumber different;
    different.m_duplicatedType = 42;
    seeds["obmeta_msgpack"] = {
        Packed(ObMetaExampleData::MakeSampleContact()),
        Packed(ObMetaExampleData::MakeSampleContactNoImage()),
        Packed(ObMetaExampleData::Contact()),
        Packed(ObMetaExampleData::MakeSampleContact().m_numbers[2]),
        Packed(different),
        // the forms of the wire form's fixtures, and some the reader refuses
        std::string("\x01\xCC\xC8\x0A\xA3\x61\x62\x63\x00\x01\x0F\x02\x03\x01\x03\xFF", 16),
        std::string("\x0C\x02\xA2\xDE\xAD\x0B\x02\x48\xCC\xE9", 10),
        std::string("\x08\xCA\x3F\x80\x00\x00\x09\xCB\x3F\xF0\x00\x00\x00\x00\x00\x00", 16),
        std::string("\x03\xD0\xDF\x03\xCD\xFF\xFF\x03\xCE\x00\x01\x00\x00\x0E\x02", 15),
        std::string("\x0A\xD9\x03\x61\x62\x63\x0A\xDA\x00\x03\x61\x62\x63", 13),
        std::string("\x03\x92\x91\xC0\xDE\x00\x01\xC2\xC3\xC4\x00", 11),
        std::string("\x0B\x02\xCD\xD8\x3D\xCD\xDE\x00\x0F\xCE\xFF\xFF\xFF\xFF", 14),
    };
    // Steering byte: bit 0 raw wide text, bit 1 the protocol's logs on, bit 2 (with bit 0
    // clear) the UTF-8 entry points.
    seeds["ws_protocol"] = {
        With(4, "{\"ver\": \"1.1\", \"type\": \"send\", \"id\": 3, \"data\": \"\\uD83D\\uDE00\xD0\x96\\u0000\", \"method\": \"m\"}"),
        With(6, "{\"ver\": \"1.1\", \"type\": \"send\", \"id\": -1, \"data\": \"\\uDC00 lone\"}"),
        With(4, "{\"ver\": \"1.0\", \"type\": \"request_exit\", \"reason\": \"\xff\xfe bad bytes\", \"id\": 2}"),
        With(0, "{\"ver\": \"1.0\", \"type\": \"request_info\", \"id\": 5}"),
        With(2, "{\"ver\": \"1.1\", \"type\": \"send\", \"id\": 0, \"data\": \"{\\\"x\\\":1}\", \"method\": \"m\"}"),
        With(2, "{\"ver\": \"1.1\", \"type\": \"send\", \"id\": -1, \"data\": \"\\t\\u0001\\uD83D\\uDE00\xD0\x96\"}"),
        With(0, "{\"ver\": \"1.1\", \"type\": \"send\", \"id\": 1, \"data\": 12, \"method\": true}"),
        With(0, "{\"type\": \"request_exit\", /* c */ \"reason\": \"bye\", \"id\": 2, \"ver\": \"1.1\"}"),
        With(0, "{\"ver\": \"2.0\", \"type\": \"recv\", \"id\": 7.0}"),
        With(0,
             "{\n    \"ver\" : \"1.1\",\n    \"type\" : \"error\",\n    \"id\" : 3,\n    \"name\" : "
             "\"bad_state_for_send\",\n    \"info\" : \"bad state for send\",\n    \"id_orig\" : 7\n}"),
    };
    // Two bytes of port (big-endian), then the listing.
    seeds["netstat_line"] = {
        std::string("\x27\x86", 2) +
            "State  Recv-Q Send-Q Local Address:Port  Peer Address:Port Process\n"
            "LISTEN 0      4096         0.0.0.0:10118        0.0.0.0:*     users:((\"x\",pid=1,fd=3))\n"
            "ESTAB  0      0          127.0.0.1:10118      127.0.0.1:54872\r\n"
            "ESTAB 0 0 [::ffff:127.0.0.1]:10118 [::ffff:127.0.0.1]:40000\n",
        std::string("\x27\x86", 2) +
            "Active Connections\r\n\r\n  Proto  Local Address          Foreign Address        State           PID\r\n"
            "  TCP    127.0.0.1:10118        0.0.0.0:0              LISTENING       1234\r\n"
            "  TCP    [::]:135               [::]:0                 LISTENING       1\r\n",
        std::string("\0\x16", 2) + "LISTEN 0 128 [::]:22 [::]:*\nTCP 127.0.0.1 0.0.0.0\nTCP 1:99999999999 x\n",
    };
    // Steering byte: bit 0 binary frames, bit 1 raw wide text; then the clock's steps between
    // frames (two bits each, 0.6 s a unit); then the frames, parted by zero bytes.
    const auto kv = [](char steer, char clock, const std::vector<std::string>& frames) {
        // The braces make a string of these two characters; with parentheses the first would be
        // taken as a count.
        std::string bytes{steer, clock};
        // The zero byte goes only between frames, so two frames carry one and a single frame none.
        // A frame must not hold a zero byte itself, as the target would split it there.
        for (std::size_t i = 0; i < frames.size(); ++i) bytes += (i == 0 ? "" : std::string(1, '\0')) + frames[i];
        return bytes;
    };
    // Lives for one second, which the clock steps below either stay within or pass.
    const std::string writeA = "{\"command\": \"write\", \"key\": \"a\", \"value\": \"1\", \"timeToLiveSec\": 1}";
    const std::string readA = "{\"command\": \"read\", \"key\": \"a\"}";
    // A clock byte of 2 puts 2 x 600 = 1200 ms between write and read, past the one second the
    // value lives. 0x04 leaves the first gap at 0 and makes the second 600 ms, so the read at the
    // end still finds its value. A seed with one frame is run by the target as two equal frames.
    seeds["key_value_request"] = {
        kv(0, 0, {writeA}),
        kv(0, 0, {writeA, readA}),                               // found
        kv(0, 2, {writeA, readA}),                               // expired
        kv(0, 0x04, {writeA, "{\"command\": \"write\", \"key\": \"b\", \"value\": \"2\"}", "{\"command\": \"status\"}", readA}),
        kv(1, 0, {writeA, readA}),
        kv(0, 0, {"{\"command\": \"write\", \"key\": 5, \"value\": \"\\ud83d\\ude00\", \"timeToLiveSec\": \"-1\"}", "{\"command\": \"read\", \"key\": 5}"}),
        kv(0, 0, {"{\"command\": \"write\", \"key\": \"k\", \"value\": \"x\", \"timeToLiveSec\": 0}", "{\"command\": \"read\", \"key\": \"k\"}"}),
        kv(0, 0, {readA}),
        kv(0, 0, {"{\"command\": \"status\"}"}),
        kv(0, 0, {"{\"command\": \"WRITE\"}"}),
        kv(0, 0, {"{ \"data\": \"123\"}"}),
        kv(0, 0, {"}"}),
        kv(1, 0, {"hello!"}),
        kv(2, 0, {"{\"command\": \"read\", \"key\": \"\xed\xa0\x80\"}"}),
    };
    // Steering byte: bit 0 raw wide text, bit 1 the known command's name in front.
    seeds["ext_cmd_line"] = {
        With(0, "vchSendData \"a b\" 3"),
        With(0, "add  1"),
        With(0, ""),
        With(0, " "),
        With(0, "Add 1"),
        With(2, "x \"open  end"),
        With(2, "a\"b c\"d "),
        With(2, "dir C:\\tmp \\\"y\\\""),
    };
    {
        using namespace Testing::SmBios;
        // Used three times: alone, behind a structure of another type, and wrapped and cut to 20
        // bytes, so that the table ends early.
        const std::string system = Structure(1, SystemNumbers(1, 2, 3, 4), {"Maker", "Box", "1.0", "S1"});
        // Steering 1 stands before bare structures and 0 before tables that went through Raw; a
        // new seed has to keep the two matched.
        seeds["smbios"] = {
            With(1, GoodTable()),
            With(0, Raw(GoodTable())),
            With(1, system),
            With(1, Structure(1, SystemNumbers(1, 2, 3, 0), {"M", "P", "V"})),
            With(1, Structure(0, "", {}, 3) + system),
            With(1, Structure(1, SystemNumbers(1, 1, 1, 1), {}, 7)),
            With(1, Structure(0, "\x01\x02", {"SeaBIOS"}) + Structure(127, "", {})),
            With(0, Raw(system).substr(0, 20)),
        };
    }
    return seeds;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz-seeds <folder>\n");
        return 1;
    }
    const fs::path root = argv[1];
    // Only folders named in the map are touched; other folders under the root stay as they are.
    for (const auto& [target, seeds] : AllSeeds()) {
        // Seeds of an earlier, longer list would otherwise stay.
        std::error_code ec;
        // This deletes the target's whole folder, including any input added by hand. An error is
        // left in ec and not looked at.
        fs::remove_all(root / target, ec);
        // Called without an error code, so a failure throws and ends the program before anything
        // is written for this target.
        fs::create_directories(root / target);
        for (std::size_t i = 0; i < seeds.size(); ++i) {
            // Numbers start at 0 and have no leading zeros, so in name order seed-10 comes before
            // seed-2. Binary mode keeps the bytes unchanged.
            std::ofstream out(root / target / ("seed-" + std::to_string(i)), std::ios::binary | std::ios::trunc);
            out.write(seeds[i].data(), static_cast<std::streamsize>(seeds[i].size()));
            // A failed open also sets the stream's error state, so this one test covers both the
            // open and the write. Files written before the failure remain.
            if (!out) {
                std::fprintf(stderr, "fuzz-seeds: cannot write %s\n", (root / target).c_str());
                return 1;
            }
        }
    }
    return 0;
}
