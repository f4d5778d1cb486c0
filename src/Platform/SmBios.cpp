#include "Platform/SmBios.h"

#include <fmt/format.h>

#include <optional>
#include <vector>

#include "ESS/Raise.h"

namespace Win32 {

std::string FormatSystemInfo(const SystemInfo& info) {
    return fmt::format("manufacturer '{}'; product '{}'; ver {}; serial {}", info.m_manufacturer, info.m_product,
                       info.m_version, info.m_serial);
}

namespace SmBios {

namespace {

[[noreturn]] void Fail(std::string_view text) { ESS_THROW(ESS::Exception, text); }

// The structure table, walked by offsets so that every read is checked against its end.
class Table {
public:
    explicit Table(std::string_view table) : m_table(table) {}

    std::uint8_t Byte(std::size_t at) const { return static_cast<std::uint8_t>(m_table[at]); }

    // The offset of the first structure of the type, if any.
    std::optional<std::size_t> Find(std::uint8_t type) const {
        std::size_t p = 0;
        while (p < m_table.size()) {
            // The four header bytes must be there before the length byte means anything.
            if (m_table.size() - p < 4) Fail("unexpected end of data");
            const std::uint8_t length = Byte(p + 1);
            if (length < 4) Fail("invalid structure header");
            if (length > m_table.size() - p) Fail("unexpected end of data");
            if (Byte(p) == type) {
                if (length < 8) Fail("invalid structure");
                return p;
            }
            p = StringSetEnd(p + length);
        }
        return std::nullopt;
    }

    // Past the two zero bytes that end the string set starting at `at`.
    std::size_t StringSetEnd(std::size_t at) const {
        for (std::size_t q = at; q + 1 < m_table.size(); ++q) {
            if (m_table[q] == '\0' && m_table[q + 1] == '\0') return q + 2;
        }
        Fail("unexpected end of data");
    }

    // The strings of the set starting at `at`, numbered from 1 in order.
    std::vector<std::string_view> SplitStrings(std::size_t at) const {
        std::vector<std::string_view> strings;
        if (at >= m_table.size()) Fail("unexpected end of data");
        while (Byte(at) != 0) {
            const std::size_t zero = m_table.find('\0', at);
            if (zero == std::string_view::npos) Fail("unexpected end of data");
            strings.push_back(m_table.substr(at, zero - at));
            at = zero + 1;
            if (at >= m_table.size()) Fail("unexpected end of data");
        }
        return strings;
    }

private:
    std::string_view m_table;
};

std::string StringAt(const std::vector<std::string_view>& strings, std::uint8_t number) {
    if (number == 0 || number > strings.size()) {
        Fail(fmt::format("invalid string index {} in System information structure", number));
    }
    return std::string(strings[number - 1]);
}

}  // namespace

SystemInfo ParseSystemInfo(std::string_view raw) {
    if (raw.size() < c_headerSize) Fail("get data failed");
    const auto byte = [&](std::size_t at) { return static_cast<std::uint32_t>(static_cast<std::uint8_t>(raw[at])); };
    const std::uint32_t length = byte(4) | byte(5) << 8 | byte(6) << 16 | byte(7) << 24;
    // A table that claims more than the block holds is cut short: its walk must not run past.
    if (length > raw.size() - c_headerSize) Fail("unexpected end of data");
    const Table table(raw.substr(c_headerSize, length));

    const std::optional<std::size_t> found = table.Find(c_systemInformationType);
    if (!found) Fail("System information not found");
    const std::size_t p = *found;
    const std::vector<std::string_view> strings = table.SplitStrings(p + table.Byte(p + 1));
    SystemInfo info;
    info.m_manufacturer = StringAt(strings, table.Byte(p + 4));
    info.m_product = StringAt(strings, table.Byte(p + 5));
    info.m_version = StringAt(strings, table.Byte(p + 6));
    info.m_serial = StringAt(strings, table.Byte(p + 7));
    return info;
}

std::string MakeHeader(std::uint32_t tableLength, std::uint8_t major, std::uint8_t minor) {
    std::string header(c_headerSize, '\0');
    header[1] = static_cast<char>(major);
    header[2] = static_cast<char>(minor);
    for (int i = 0; i < 4; ++i) header[4 + i] = static_cast<char>((tableLength >> (8 * i)) & 0xff);
    return header;
}

}  // namespace SmBios

}  // namespace Win32
