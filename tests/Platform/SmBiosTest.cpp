#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "ESS/ExceptionHook.h"
#include "Platform/LinuxImpl/SmBiosReader.h"
#include "Platform/SmBios.h"
#include "SmBiosFixtures.h"
#include "Support/TempDir.h"
#include "Support/ThrownText.h"

namespace {

using namespace Testing::SmBios;

// Parses from a heap block of exactly the raw size, so that a read past its end is a
// fault the address sanitizer reports.
Win32::SystemInfo Parse(const std::string& raw) {
    const std::vector<char> exact(raw.begin(), raw.end());
    return Win32::SmBios::ParseSystemInfo(std::string_view(exact.data(), exact.size()));
}

TEST(SmBios, SystemInformationFromAGoodTable) {
    const Win32::SystemInfo info = Parse(Raw(GoodTable()));
    // Byte for byte, trailing blanks included.
    EXPECT_EQ(info, (Win32::SystemInfo{"QEMU", "Standard PC (Q35 + ICH9, 2009)", "pc-q35-7.2", "SN-42  "}));
    EXPECT_EQ(Win32::FormatSystemInfo(info),
              "manufacturer 'QEMU'; product 'Standard PC (Q35 + ICH9, 2009)'; ver pc-q35-7.2; serial SN-42  ");
}

TEST(SmBios, EveryFaultOfTheTableHasItsText) {
    const std::string bios = Structure(0, "\x01\x02", {"SeaBIOS"});
    const std::string names[] = {"Maker", "Box", "1.0", "S1"};
    const auto system = [&](const std::string& numbers, int lengthByte = -1) {
        return Structure(1, numbers, {names[0], names[1], names[2], names[3]}, lengthByte);
    };
    struct Case {
        const char* what;
        std::string raw;
        const wchar_t* text;
    };
    const std::string good = Raw(GoodTable());
    const Case cases[] = {
        {"serial without a string", Raw(bios + system(SystemNumbers(1, 2, 3, 0))),
         L"invalid string index 0 in System information structure"},
        {"string number one past the count", Raw(bios + system(SystemNumbers(1, 2, 3, 5))),
         L"invalid string index 5 in System information structure"},
        {"length byte below the header", Raw(Structure(0, "", {}, 3) + system(SystemNumbers(1, 2, 3, 4))),
         L"invalid structure header"},
        {"system information too short for its numbers", Raw(bios + system(SystemNumbers(1, 2, 3, 4), 7)),
         L"invalid structure"},
        {"no system information", Raw(bios + Structure(127, "", {})), L"System information not found"},
        {"empty table", Raw(""), L"System information not found"},
        {"string set without its end", Raw(bios + Structure(1, SystemNumbers(1, 2, 3, 4), {}).substr(0, 24) + "Maker"),
         L"unexpected end of data"},
        {"last string without its zero", Raw(Structure(1, SystemNumbers(1, 1, 1, 1), {}).substr(0, 24) + "M"),
         L"unexpected end of data"},
        {"strings without the closing zero",
         Raw(Structure(1, SystemNumbers(1, 1, 1, 1), {}).substr(0, 24) + std::string("M\0", 2)),
         L"unexpected end of data"},
        {"table shorter than its header claims", good.substr(0, good.size() - 1), L"unexpected end of data"},
        {"structure header cut off", Raw(bios + "\x01\x1c"), L"unexpected end of data"},
        {"formatted area past the end", Raw(bios + std::string("\x01\x40\x00\x00\x01\x02\x03\x04", 8)),
         L"unexpected end of data"},
        {"block without its header", "\x00\x03\x04\x00\x10", L"get data failed"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Testing::ThrownText([&] { Parse(c.raw); }), c.text) << c.what;
    }
}

TEST(SmBios, TheWalkStopsAtTheDeclaredEndEvenWhenMoreBytesFollow) {
    // The closing zeros of the last string set lie after the table's declared length.
    const std::string table = Structure(1, SystemNumbers(1, 1, 1, 1), {"M"});
    const std::string raw = Win32::SmBios::MakeHeader(static_cast<std::uint32_t>(table.size() - 1)) + table;
    EXPECT_EQ(Testing::ThrownText([&] { Parse(raw); }), L"unexpected end of data");
}

TEST(SmBios, HeaderCarriesTheLengthLittleEndian) {
    EXPECT_EQ(Win32::SmBios::MakeHeader(0x01020304, 3, 4), std::string("\x00\x03\x04\x00\x04\x03\x02\x01", 8));
}

// The Linux sources: the bare table (with the header built here), else the attribute files.
TEST(SmBiosReader, RawTableFirstThenTheAttributeFiles) {
    Testing::TempDir dir;
    std::filesystem::create_directory(dir / "id");
    dir.WriteFile("id/sys_vendor", "Attribute Maker\n");
    dir.WriteFile("id/product_name", "Attribute Box\n");
    dir.WriteFile("id/product_version", "2.0\n");
    const Win32::SmBiosSources sources{dir / "DMI", dir / "id"};

    // No table: the attribute files, an unreadable serial giving an empty text.
    EXPECT_EQ(Win32::GetSystemInfoImpl(sources), (Win32::SystemInfo{"Attribute Maker", "Attribute Box", "2.0", ""}));

    dir.WriteFile("DMI", GoodTable());
    EXPECT_EQ(Win32::GetSystemInfoImpl(sources).m_manufacturer, "QEMU");
    EXPECT_EQ(
        Win32::MakeSmBiosReport(sources).m_line,
        "SMBIOS info: manufacturer 'QEMU'; product 'Standard PC (Q35 + ICH9, 2009)'; ver pc-q35-7.2; serial SN-42  ");
    EXPECT_TRUE(Win32::MakeSmBiosReport(sources).m_found);

    // A readable but broken table is an error, not a reason to look elsewhere.
    dir.WriteFile("DMI", Structure(1, SystemNumbers(1, 2, 3, 0), {"M", "P", "V"}));
    EXPECT_EQ(Win32::GetSystemInfo(sources), std::nullopt);
    const Win32::SmBiosReport failed = Win32::MakeSmBiosReport(sources);
    EXPECT_FALSE(failed.m_found);
    EXPECT_EQ(failed.m_line.rfind("SMBIOS info: invalid string index 0 in System information structure", 0), 0u)
        << failed.m_line;
}

// The printed line carries the reason alone; where it was raised and the stack go to the log.
TEST(SmBiosReader, AFailureIsReportedInOneLine) {
    Testing::TempDir dir;
    const Win32::SmBiosReport failed = Win32::MakeSmBiosReport({dir / "DMI", dir / "id"});
    EXPECT_FALSE(failed.m_found);
    EXPECT_THAT(failed.m_line, testing::MatchesRegex("SMBIOS info: get size failed, error #2: [^\n]* is not readable "
                                                      "\\(No such file or directory\\) and [^\n]* holds no system information"));
}

TEST(SmBiosReader, NeitherSourceGivesTheReason) {
    Testing::TempDir dir;
    const Win32::SmBiosSources sources{dir / "DMI", dir / "id"};
    const std::wstring text = Testing::ThrownText([&] { Win32::GetSystemInfoImpl(sources); });
    EXPECT_EQ(text.rfind(L"get size failed, error #2: ", 0), 0u);
    EXPECT_NE(text.find(L"DMI is not readable (No such file or directory) and "), std::wstring::npos) << text;
    EXPECT_EQ(Win32::GetSystemInfo(sources), std::nullopt);
}

// Every user process asks at its start: on a host without the sources, that costs no
// exception, whose stack trace would read the program's symbols each time.
TEST(SmBiosReader, NeitherSourceMakesNoStackTraceWhereTheReasonIsDropped) {
    struct CountingStackTrace : ESS::IExceptionStackTrace {
        CountingStackTrace() { ESS::g_pExceptionStackTraceHook = this; }
        ~CountingStackTrace() override { ESS::g_pExceptionStackTraceHook = nullptr; }
        Platform::StackTraceText StackTraceFor(const ESS::BaseException*) override {
            ++m_traces;
            return std::string("frame");
        }
        int m_traces = 0;
    } traces;
    Testing::TempDir dir;
    const Win32::SmBiosSources sources{dir / "DMI", dir / "id"};
    EXPECT_EQ(Win32::GetSystemInfo(sources), std::nullopt);
    EXPECT_EQ(traces.m_traces, 0);
    // Asked for the reason, it still throws it with its stack (the "SmBiosInfo" run mode).
    EXPECT_FALSE(Testing::ThrownText([&] { Win32::GetSystemInfoImpl(sources); }).empty());
    EXPECT_EQ(traces.m_traces, 1);
}

}  // namespace
