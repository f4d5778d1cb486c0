/*
 * Checks a list of lines: reading it from streams, files and raw text, and writing it back.
 * Streams are taken byte for byte, while files and the text constructor turn CR LF into a plain
 * line end. Real files live in a temporary folder that is removed when its object goes out of
 * scope.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Utils/StringList.h"

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Owns a fresh folder for one test and deletes it with all its contents.
class TempFolder {
public:
    TempFolder() {
        // mkdtemp replaces the X characters in place, so it needs a writable string and not a
        // temporary path.
        std::string pattern = (fs::temp_directory_path() / "stringlist-XXXXXX").string();
        m_path = mkdtemp(pattern.data());
    }
    ~TempFolder() {
        // The error code overloads keep a failure from throwing out of the destructor. They also
        // let the permission reset pass quietly when a test made no "locked" file.
        std::error_code ec;
        fs::permissions(m_path / "locked", fs::perms::owner_all, ec);
        fs::remove_all(m_path, ec);
    }
    fs::path Write(const std::string& name, const std::string& bytes) const {
        // Binary mode keeps the CR and LF bytes as given. The temporary stream is closed at the
        // end of the statement, so the file is complete before its path is returned.
        std::ofstream(m_path / name, std::ios::binary) << bytes;
        return m_path / name;
    }
    const fs::path& Path() const { return m_path; }

private:
    fs::path m_path;
};

Lines LoadText(const std::string& text) {
    std::istringstream stream(text);
    Utils::StringList list;
    // Load must drop this line, since it appears in none of the expected results.
    list.push_back("old line");
    list.Load(stream);
    return list;
}

TEST(StringList, LoadSplitsAtLineFeeds) {
    const struct {
        std::string text;
        // A line feed separates lines, so a text ending in one gives a last empty line, and an
        // empty text gives one empty line.
        Lines lines;
    } cases[] = {
        {"a\nb\n", {"a", "b", ""}},
        {"a\nb", {"a", "b"}},
        {"", {""}},
        {"\n", {"", ""}},
        {"a\n\nb", {"a", "", "b"}},
        {"a\r\nb", {"a\r", "b"}},  // a stream is read as it is; files are read in text mode
        {std::string(100000, 'x') + "\ny", {std::string(100000, 'x'), "y"}},
    };
    for (const auto& c : cases) EXPECT_EQ(LoadText(c.text), c.lines) << c.text.substr(0, 20);
}

TEST(StringList, SaveWritesEachLineWithALineFeed) {
    Utils::StringList list;
    list.push_back("x");
    list.push_back("y");
    std::ostringstream out;
    list.Save(out);
    // Each line gets a line feed, the last one too. Loading this text again would therefore give a
    // third, empty line.
    EXPECT_EQ(out.str(), "x\ny\n");
}

TEST(StringList, LoadFromFileReadsInTextMode) {
    TempFolder folder;
    const struct {
        std::string bytes;
        Lines lines;
    } cases[] = {
        {"a\r\nb\r\n", {"a", "b", ""}},
        {"a\rb\r", {"a\rb\r"}},         // a lone CR stays
        {"a\r\r\nb", {"a\r", "b"}},
        {"", {""}},
    };
    for (const auto& c : cases) {
        Utils::StringList list;
        list.LoadFromFile(folder.Write("config.ini", c.bytes));
        EXPECT_EQ(static_cast<const Lines&>(list), c.lines);
    }
}

TEST(StringList, LoadFromFileErrorsKeepTheFormerLines) {
    TempFolder folder;
    Utils::StringList list;
    list.push_back("kept");

    // Gives the error text, or a marker no error produces, so an unexpected success shows up in
    // the comparison.
    const auto failureText = [&](const fs::path& path) -> std::wstring {
        try {
            list.LoadFromFile(path);
        } catch (const Utils::IStoragable::IoError& e) {
            return e.Text();
        }
        return L"<loaded>";
    };

    // A folder, a missing file and an empty path get the same message, distinct from that for a
    // file that exists but cannot be opened.
    EXPECT_EQ(failureText(folder.Path()), folder.Path().wstring() + L" - isn't a file");
    EXPECT_EQ(failureText(folder.Path() / "missing.ini"), (folder.Path() / "missing.ini").wstring() + L" - isn't a file");
    EXPECT_EQ(failureText(fs::path()), L" - isn't a file");

    if (geteuid() != 0) {  // root reads files whatever their mode
        const fs::path locked = folder.Write("locked", "secret\n");
        fs::permissions(locked, fs::perms::none);
        EXPECT_EQ(failureText(locked), locked.wstring() + L" - can't open");
    }
    // Checked after all the failures on the same list: none of them cleared it.
    EXPECT_EQ(static_cast<const Lines&>(list), Lines{"kept"});
}

TEST(StringList, TextConstructorEdges) {
    const struct {
        std::string text;
        Lines lines;
    } cases[] = {
        {"\nab", {"", "ab"}},
        {"ab\r\n", {"ab", ""}},
        {"\r\n", {"", ""}},
        {"one", {"one"}},
    };
    for (const auto& c : cases) EXPECT_EQ(static_cast<const Lines&>(Utils::StringList(c.text.data(), c.text.size())), c.lines);
    // The length decides, not the terminator. Zero length gives no lines at all, unlike loading an
    // empty stream.
    EXPECT_TRUE(Utils::StringList("ignored", 0).empty());
}

}  // namespace
