/*
 * Checks the cleaning of folders by real removals in temporary trees: which files a rule selects,
 * which of them go, and which folders are refused outright. A rule names a folder, limits for
 * count, size and age, and expressions for files to take and files to spare. Candidates are
 * ordered from newest to oldest across all sub-folders, and those beyond a limit are removed. The
 * tests therefore set file times explicitly and compare the tree, the returned number and the
 * captured log messages. Further tests cover the rule's text form, rules read from JSON and
 * folders swapped during a cleaning.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "AppUtils/CleanFiles.h"
#include "GlobalLogCapture.h"
#include "Support/TempDir.h"
#include "Utils/StringUtils.h"

namespace fs = std::filesystem;

namespace {

struct File {
    std::string m_name;  // relative; "/" makes sub-folders
    int m_age = 0;       // seconds before now
    std::uintmax_t m_size = 10;
};

void MakeFile(const fs::path& path, int age, std::uintmax_t size) {
    fs::create_directories(path.parent_path());
    { std::ofstream(path, std::ios::binary) << std::string(size, 'x'); }
    // The time is set last, after the stream is closed, since writing the content would set it
    // back to now.
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(age));
}

// The names below dir, links included but not followed.
std::set<std::string> Remaining(const fs::path& dir) {
    std::set<std::string> names;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        // lexically_relative works on the text of the path alone. Resolving links here would
        // report a link under the name of its target.
        names.insert(it->path().lexically_relative(dir).string());
    }
    return names;
}

std::vector<File> Numbered(int count, const std::string& ext, std::uintmax_t size, int firstAge = 1) {
    std::vector<File> files;
    for (int i = 0; i < count; ++i) {
        // Ages fall as the numbers rise: with count 5 and firstAge 1, f100 is 5 seconds old and
        // f104 is 1 second old. Starting at 100 keeps all names the same length.
        files.push_back({"f" + std::to_string(100 + i) + "." + ext, firstAge + count - 1 - i, size});
    }
    return files;  // f100 is the oldest
}

// The range is half-open. Since Numbered puts the oldest first, Names(files, 4, 24) is the newest
// 20 of 24.
std::set<std::string> Names(const std::vector<File>& files, std::size_t from, std::size_t to) {
    std::set<std::string> names;
    for (std::size_t i = from; i < to; ++i) names.insert(files[i].m_name);
    return names;
}

TEST(CleanFiles, RulesOnATemporaryTree) {
    struct Case {
        std::string m_label;
        std::vector<File> m_files;
        std::uint64_t m_keep;
        std::uint64_t m_sizeMb;
        std::wstring m_maskExt;
        std::vector<std::wstring> m_skip;
        // Extra entries: in the folder (first) pointing at a folder outside it (second).
        std::function<void(const fs::path&, const fs::path&)> m_extra;
        // The number of files removed, as returned by CleanFiles.
        int m_result;
        std::set<std::string> m_remaining;
        std::vector<std::string> m_warnings;  // exact, with "<dir>" for the folder
    };
    const std::vector<File> logs24 = Numbered(24, "log", 10);
    // current.log is the newest of 25 files, but being skipped it takes none of the 20 places. So
    // f100 to f103 go, which is 4; if it were counted, f104 would go as well.
    std::vector<File> countFiles = logs24;
    countFiles.push_back({"current.log", 0, 10});
    std::set<std::string> countKept = Names(logs24, 4, 24);
    countKept.insert("current.log");

    // The limit of 1 MB is 1048576 bytes. The two newest files make 800000 and stay; the third
    // brings the sum to 1200000, so it goes together with the two older ones.
    const std::vector<File> big = Numbered(5, "log", 400000);
    // c.log and b.log add up to exactly 1048576 bytes and stay. The single byte of a.log passes
    // the limit, and the empty d.log goes too because the sum, which includes removed files, is
    // still above it.
    const std::vector<File> halves = {{"c.log", 1, 524288}, {"b.log", 2, 524288}, {"a.log", 3, 1}, {"d.log", 4, 0}};

    // Some rows rest on details of their names. "catalog" ends in "log" but has no dot before it,
    // so the mask does not take it. In the row with sub-folders the files aged 3 and 4 seconds go,
    // and "sub/deeper" stays although it is then empty.
    const std::vector<Case> cases = {
        {"count: the newest 20 of the others stay, the skipped current file is spared",
         countFiles,
         20,
         0,
         L"log",
         {L"current.log"},
         nullptr,
         4,
         countKept,
         {}},
        {"size: two files fit in 1 MB, the third and every older one go",
         big,
         20,
         1,
         L"log",
         {},
         nullptr,
         3,
         Names(big, 3, 5),
         {}},
        {"size: exactly the limit stays, the next file of non-zero size goes",
         halves,
         20,
         1,
         L"log",
         {},
         nullptr,
         2,
         {"c.log", "b.log"},
         {}},
        {"mask: case-insensitive extension after a dot",
         {{"debug.LOG", 5}, {"catalog", 6}, {"notes.txt", 7}, {"x.log", 1}},
         1,
         0,
         L"log",
         {},
         nullptr,
         1,
         {"catalog", "notes.txt", "x.log"},
         {}},
        {"skip: not anchored, a.log spares xa.log.bak",
         {{"xa.log.bak", 9}, {"b.bak", 1}, {"c.bak", 2}},
         1,
         0,
         L"bak",
         {L"a.log"},
         nullptr,
         1,
         {"xa.log.bak", "b.bak"},
         {}},
        {"count 0: no count limit",
         Numbered(5, "log", 10),
         0,
         0,
         L"log",
         {},
         nullptr,
         0,
         Names(Numbered(5, "log", 10), 0, 5),
         {}},
        {"sub-folders: collected and ordered together",
         {{"sub/s1.log", 1}, {"m2.log", 2}, {"sub/deeper/s3.log", 3}, {"m4.log", 4}},
         2,
         0,
         L"log",
         {},
         nullptr,
         2,
         {"sub", "sub/deeper", "sub/s1.log", "m2.log"},
         {}},
        {"links: neither followed nor removed",
         {{"own.log", 1}, {"older.log", 2}},
         1,
         0,
         L"log",
         {},
         [](const fs::path& dir, const fs::path& outside) {
             // These files are 100 seconds old and the links' names match the mask. If links were
             // followed or counted, they would be the first to go.
             MakeFile(outside / "target.log", 100, 10);
             MakeFile(outside / "deep" / "inner.log", 100, 10);
             fs::create_symlink(outside / "target.log", dir / "link.log");
             fs::create_directory_symlink(outside / "deep", dir / "linkdir.log");
         },
         1,
         {"own.log", "link.log", "linkdir.log"},
         {}},
        {"folders: searched, never candidates themselves, whatever their names",
         {{"a.log", 5}},
         1,
         0,
         L"log",
         {},
         [](const fs::path& dir, const fs::path&) {
             // Both folder names match the mask and both folders are newer than a.log. Were they
             // candidates, they would use up the single place and a.log would be removed.
             fs::create_directory(dir / "empty.log");
             MakeFile(dir / "full.log" / "inner.txt", 1, 10);
         },
         0,
         {"a.log", "empty.log", "full.log", "full.log/inner.txt"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_label);
        Testing::TempDir dir;
        Testing::TempDir outside;
        for (const File& f : c.m_files) MakeFile(dir / f.m_name, f.m_age, f.m_size);
        if (c.m_extra) c.m_extra(dir.Path(), outside.Path());
        // Taken after m_extra has put its files there, so that any loss can only come from the
        // cleaning.
        const std::set<std::string> outsideBefore = Remaining(outside.Path());

        AppUtils::CleanFilesRule rule;
        rule.DirPath = dir.Path();
        rule.RemainFilesCnt = c.m_keep;
        rule.MaxFilesSizeMb = c.m_sizeMb;
        rule.RxFileMask = AppUtils::MakeRxFileMask(c.m_maskExt);
        rule.RxFileSkip = AppUtils::MakeRxFileList(c.m_skip);

        // Has to exist before CleanFiles runs, or its messages would not be captured.
        AppUtilsTesting::GlobalLogCapture log;
        EXPECT_EQ(AppUtils::CleanFiles(rule), c.m_result);
        EXPECT_EQ(Remaining(dir.Path()), c.m_remaining);
        EXPECT_EQ(Remaining(outside.Path()), outsideBefore);

        std::vector<std::string> warnings;
        // The messages carry the resolved path, which differs from dir.Path() if the temporary
        // folder is reached through a link.
        const std::string canonical = fs::canonical(dir.Path()).string();
        // Each listed warning must contain "<dir>"; without it find returns npos and replace
        // throws. The loop works on copies because the cases are const.
        for (std::string w : c.m_warnings) warnings.push_back(w.replace(w.find("<dir>"), 5, canonical));
        EXPECT_EQ(log.Texts("Warning"), warnings);
    }
}

// Files written within KeepRecentSec outlast the count (a finished run's log stays to be
// read), up to MaxRecentFilesCnt kept by count in all; the size limit holds for them too.
TEST(CleanFiles, RecentFilesOutlastTheCountButNotTheSizeOrTheCap) {
    struct Case {
        std::string m_label;
        std::vector<File> m_files;
        std::uint64_t m_keep;
        std::uint64_t m_sizeMb;
        std::uint64_t m_recentSec;
        std::uint64_t m_recentMax;
        std::set<std::string> m_remaining;
    };
    // 24 written in the last minute (f100 the oldest, 60 s ago), 4 a day old and more.
    std::vector<File> recentAndOld = Numbered(24, "log", 10, 37);
    // 90000 seconds are 25 hours, far beyond the 3600 seconds used as the recent time below.
    for (int i = 0; i < 4; ++i) recentAndOld.push_back({"old" + std::to_string(i) + ".log", 90000 + i, 10});
    const std::set<std::string> recent = Names(recentAndOld, 0, 24);
    const std::vector<File> big = Numbered(5, "log", 400000);

    // With a time of 50 seconds, 14 of the files are recent, aged 37 to 50 seconds. They are all
    // among the newest 20 anyway, so the count decides. In the last row all five files are recent,
    // yet only two of 400000 bytes fit into 1 MB.
    const std::vector<Case> cases = {
        {"every recent file stays beyond the count, the old ones go", recentAndOld, 20, 0, 3600, 1000, recent},
        {"without a time the count alone decides", recentAndOld, 20, 0, 0, 1000, Names(recentAndOld, 4, 24)},
        {"a cap of 22 keeps the 22 newest", recentAndOld, 20, 0, 3600, 22, Names(recentAndOld, 2, 24)},
        {"a cap below the count spares nothing", recentAndOld, 20, 0, 3600, 10, Names(recentAndOld, 4, 24)},
        {"files older than the time are not spared", recentAndOld, 20, 0, 50, 1000, Names(recentAndOld, 4, 24)},
        {"the size limit removes recent files too", big, 1, 1, 3600, 1000, Names(big, 3, 5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_label);
        Testing::TempDir dir;
        for (const File& f : c.m_files) MakeFile(dir / f.m_name, f.m_age, f.m_size);
        AppUtils::CleanFilesRule rule;
        rule.DirPath = dir.Path();
        rule.RemainFilesCnt = c.m_keep;
        rule.MaxFilesSizeMb = c.m_sizeMb;
        rule.KeepRecentSec = c.m_recentSec;
        rule.MaxRecentFilesCnt = c.m_recentMax;
        rule.RxFileMask = AppUtils::MakeRxFileMask(L"log");
        AppUtilsTesting::GlobalLogCapture log;
        // Holds because these files lie directly in the folder, so each remaining name is a file
        // and not a sub-folder.
        EXPECT_EQ(AppUtils::CleanFiles(rule), static_cast<int>(c.m_files.size() - c.m_remaining.size()));
        EXPECT_EQ(Remaining(dir.Path()), c.m_remaining);
        EXPECT_EQ(log.Texts("Warning"), std::vector<std::string>{});
    }
}

TEST(CleanFiles, RemovalsNeverFollowAFolderSwappedForALinkAfterTheWalk) {
    // Between the walk and the removals the cleaned folder, or a folder in it, becomes a
    // link to a folder elsewhere that holds files of the same names.
    for (const bool swapTheRoot : {false, true}) {
        SCOPED_TRACE(swapTheRoot ? "the cleaned folder" : "a sub-folder");
        Testing::TempDir dir;
        Testing::TempDir outside;
        // A level below the temporary folder, so that the cleaned folder itself can be renamed
        // within it. The path is resolved first so that the only link in it is the one put there
        // later.
        const fs::path root = fs::canonical(dir.Path()) / "logs";
        // Both trees get the same names. A removal that went by the path alone would find a
        // matching file behind the link and delete it.
        for (const fs::path& base : {root, outside.Path()}) {
            MakeFile(base / "new.log", 1, 10);
            MakeFile(base / "sub" / "old.log", 5, 10);
        }
        // The predicate accepts every file, so the candidates are new.log and sub/old.log.
        const AppUtils::CleanCandidates candidates =
            AppUtils::CollectCleanCandidates(root, [](const fs::path&) { return true; });
        ASSERT_EQ(candidates.size(), 2u);
        const fs::path swapped = swapTheRoot ? root : root / "sub";
        // The folder is moved rather than deleted, so its files can still be checked afterwards.
        // Its old path is then taken by the link.
        fs::rename(swapped, dir / "moved");
        fs::create_directory_symlink(swapTheRoot ? outside.Path() : outside / "sub", swapped);

        AppUtilsTesting::GlobalLogCapture log;
        // Keeps one file and sets no size limit: new.log stays as the newer one, and sub/old.log
        // is surplus. Its removal has to fail, since the path now leads through a link.
        const AppUtils::RemoveResult result = AppUtils::RemoveSurplusFiles(root, candidates, 1, 0);
        EXPECT_EQ(result.m_removed, 0);
        EXPECT_EQ(result.m_failed, 1);
        EXPECT_EQ(Remaining(outside.Path()), (std::set<std::string>{"new.log", "sub", "sub/old.log"}));
        // The file in the moved folder must be left alone as well. Its relative name depends on
        // which level was moved.
        EXPECT_EQ(Remaining(dir / "moved").count(swapTheRoot ? "sub/old.log" : "old.log"), 1u);
        ASSERT_EQ(log.Texts("Warning").size(), 1u);
        EXPECT_EQ(
            log.Texts("Warning")[0].rfind("Cannot remove the file by cnt: " + (root / "sub" / "old.log").string(), 0),
            0u);
    }
}

TEST(CleanFiles, RefusedRulesTouchNothing) {
    Testing::TempDir dir;
    MakeFile(dir / "a.log", 5, 10);
    MakeFile(dir / "b.log", 1, 10);
    // HOME may be unset, for instance in a service or a bare container. The folder has to exist,
    // because fs::canonical below throws otherwise.
    const std::string home = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "/root";
    struct Case {
        fs::path m_path;
        bool m_mask;
        std::string m_warning;
    };
    // Some rows name real folders of the machine, so a refusal must come before anything is
    // removed. "/usr/../etc" shows that the resolved path is judged, and the text in brackets
    // names the system folder that matched. A rule without a mask is refused rather than taken to
    // mean all files.
    const std::vector<Case> cases = {
        {"", true, "CleanFiles: Invalid data"},
        {dir / "a.log", true, "CleanFiles: path doesn't exist or it isn't directory: " + (dir / "a.log").string()},
        {dir / "absent", true, "CleanFiles: path doesn't exist or it isn't directory: " + (dir / "absent").string()},
        {dir.Path(), false, "CleanFiles: refused, the rule has no file mask: " + dir.Path().string()},
        {"/", true, "CleanFiles: refused, / is the root folder"},
        {"/usr/../etc", true, "CleanFiles: refused, /etc is a system folder (/etc)"},
        {"/var/log", true, "CleanFiles: refused, /var/log is a system folder (/var/log)"},
        {"/var", true, "CleanFiles: refused, /var is a system folder (/var)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_path.string());
        AppUtils::CleanFilesRule rule;
        rule.DirPath = c.m_path;
        rule.RemainFilesCnt = 1;
        if (c.m_mask) rule.RxFileMask = AppUtils::MakeRxFileMask(L"log");
        AppUtilsTesting::GlobalLogCapture log;
        // A refusal gives -1, which sets it apart from 0, a cleaning that found nothing to remove.
        EXPECT_EQ(AppUtils::CleanFiles(rule), -1);
        EXPECT_EQ(log.Texts("Warning"), std::vector<std::string>{c.m_warning});
    }
    // Only the row without a mask points at this folder; with its limit of one file it would have
    // cost a.log.
    EXPECT_EQ(Remaining(dir.Path()), (std::set<std::string>{"a.log", "b.log"}));
    // Home folders, whatever the folder's spelling.
    EXPECT_TRUE(AppUtils::ProtectedFolderReason(fs::canonical(home)));
    EXPECT_TRUE(AppUtils::ProtectedFolderReason("/home/someone"));
    // The counterpart: a temporary folder must not be protected, or the cleanings in the other
    // tests would be refused.
    EXPECT_FALSE(AppUtils::ProtectedFolderReason(fs::canonical(dir.Path())));
}

TEST(CleanFiles, ARuleFromOutsideCleansOnlyInTheOwnFolders) {
    Testing::TempDir own;
    Testing::TempDir elsewhere;
    fs::create_directory_symlink(elsewhere.Path(), own / "link");
    // The empty path is ignored and does not appear in the refusal text. The absent folder does
    // appear there, but does not stop the check against the others.
    const std::vector<fs::path> ownFolders = {own.Path(), fs::path(), own / "absent"};
    const std::string ownText = own.Path().string() + ", " + (own / "absent").string();
    struct Case {
        fs::path m_folder;
        bool m_cleaned;
    };
    // The folder above the own one contains it but is not inside it, so it is refused too.
    const std::vector<Case> cases = {
        {own.Path(), true},
        {own / "sub" / "deeper", true},
        {elsewhere.Path(), false},
        {own / "link", false},  // what a link inside names counts, not where the link is
        {own.Path().parent_path(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_folder.string());
        // Creates missing folders such as sub/deeper. For own / "link" the files are written
        // through the link and land in the other folder.
        MakeFile(c.m_folder / "old.log", 5, 10);
        MakeFile(c.m_folder / "new.log", 1, 10);
        AppUtils::CleanFilesRule rule;
        rule.DirPath = c.m_folder;
        rule.RemainFilesCnt = 1;
        // The mask is built from the two names used here because one case points at the folder
        // above the temporary one, where unrelated files may lie.
        rule.RxFileMask = AppUtils::MakeRxFileList({L"old.log", L"new.log"});
        AppUtilsTesting::GlobalLogCapture log;
        EXPECT_EQ(AppUtils::CleanFilesWithin(rule, ownFolders), c.m_cleaned ? 1 : -1);
        EXPECT_EQ(fs::exists(c.m_folder / "old.log"), !c.m_cleaned);
        EXPECT_TRUE(fs::exists(c.m_folder / "new.log"));
        // For the link the message shows the folder it leads to, not the path in the rule.
        const std::vector<std::string> refusal = {"CleanFiles: refused, " + fs::canonical(c.m_folder).string() +
                                                  " is outside the application's folders (" + ownText + ")"};
        EXPECT_EQ(log.Texts("Warning"), c.m_cleaned ? std::vector<std::string>{} : refusal);
        // Two cases share one folder through the link, and the parent folder is not removed with
        // the temporary one, so each case clears its own files. fs::remove just returns false if
        // old.log is already gone.
        fs::remove(c.m_folder / "old.log");
        fs::remove(c.m_folder / "new.log");
    }
}

TEST(CleanFiles, RuleTextsAndExpressions) {
    AppUtils::CleanFilesRule rule;
    rule.DirPath = "/srv/app/Logs";
    // Limits left at their defaults read as "all" and "no limit", and unset expressions as empty
    // texts. No file is touched, so the folder need not exist.
    EXPECT_EQ(rule.ToString(),
              L"DirPath: /srv/app/Logs\nRemainFilesCnt: all\nMaxFilesSizeMb: no limit\nRxFileMask: \nRxFileSkip: ");
    rule.RemainFilesCnt = 20;
    rule.MaxFilesSizeMb = 750;
    rule.RxFileMask = AppUtils::MakeRxFileMask(L"log");
    // Each name is escaped and the names are joined with "|", so the dots, brackets and plus sign
    // stand for themselves.
    rule.RxFileSkip = AppUtils::MakeRxFileList({L"2026.01.02 (1).log", L"b+c"});
    EXPECT_EQ(rule.ToString(),
              L"DirPath: /srv/app/Logs\nRemainFilesCnt: 20\nMaxFilesSizeMb: 750\nRxFileMask: "
              L".+\\.log$\nRxFileSkip: 2026\\.01\\.02 \\(1\\)\\.log|b\\+c");
    // The line about recent files is added only once a time is set, as the two texts above show.
    rule.KeepRecentSec = 86400;
    rule.MaxRecentFilesCnt = 1000;
    EXPECT_EQ(rule.ToString(),
              L"DirPath: /srv/app/Logs\nRemainFilesCnt: 20\nMaxFilesSizeMb: 750\nRxFileMask: "
              L".+\\.log$\nRxFileSkip: 2026\\.01\\.02 \\(1\\)\\.log|b\\+c\nKeepRecent: 86400 s, at most 1000 files");
    EXPECT_EQ(AppUtils::EscapeRxText(L".^$|()[]{}*+?\\ab"), L"\\.\\^\\$\\|\\(\\)\\[\\]\\{\\}\\*\\+\\?\\\\ab");
    // An empty list gives no expression at all. An empty expression would match every name and so
    // spare every file.
    EXPECT_FALSE(AppUtils::MakeRxFileList({}));

    // The mask needs a character before the dot, so ".log" alone is not taken, and it is anchored
    // at the end, which rules out "x.log.1". "bc.log" is a candidate because the escaped "b\+c"
    // does not match it; unescaped, the plus sign would, and the file would be spared.
    const std::vector<std::pair<std::string, bool>> names = {
        {"debug.LOG", true}, {"catalog", false}, {"x.log.1", false}, {"2026.01.02 (1).log", false},
        {"b+c.log", false},  {"bc.log", true},   {".log", false},
    };
    for (const auto& [name, candidate] : names) {
        // The folder /x is not needed: the decision rests on the file name.
        EXPECT_EQ(AppUtils::IsCleanCandidate(rule, fs::path("/x") / name), candidate) << name;
    }
}

TEST(CleanFiles, RulesFromJson) {
    AppUtilsTesting::GlobalLogCapture log;
    // JSON turns the doubled backslash into a single one, so the mask is the expression "\.txt$".
    // It is used as given, not escaped like an extension.
    const auto rule = AppUtils::CleanFilesRuleFromJson(
        LR"({"path": "/srv/app/Logs", "max_cnt": 5, "max_size_mb": 20, "regexp_mask": "\\.txt$"})");
    ASSERT_TRUE(rule);
    EXPECT_EQ(rule->ToString(),
              L"DirPath: /srv/app/Logs\nRemainFilesCnt: 5\nMaxFilesSizeMb: 20\nRxFileMask: \\.txt$\nRxFileSkip: ");
    // Masks from JSON ignore case too.
    EXPECT_TRUE(AppUtils::IsCleanCandidate(*rule, "/x/A.TXT"));
    EXPECT_TRUE(log.Lines().empty());

    struct Case {
        std::wstring m_json;
        std::optional<std::string> m_warning;  // none: nothing logged
    };
    // An empty or unreadable text is refused silently, while valid JSON with a missing or bad
    // entry is reported with the whole text. An array is valid JSON but has no path. The row with
    // the broken expression lists only the start of the message, as a description of the error
    // follows.
    const std::vector<Case> refused = {
        {L"", {}},
        {L"{not json", {}},
        {LR"({"max_cnt": 5})", R"(There is no path in JSON: {"max_cnt": 5})"},
        {LR"({"path": "Logs", "regexp_mask": "log"})",
         R"(Bad cleaning rule in JSON ("path" is not absolute): {"path": "Logs", "regexp_mask": "log"})"},
        {LR"({"path": "/l", "max_cnt": -1})",
         R"(Bad cleaning rule in JSON ("max_cnt" is not a whole non-negative number): {"path": "/l", "max_cnt": -1})"},
        {LR"({"path": "/l", "max_size_mb": 1.5})",
         R"(Bad cleaning rule in JSON ("max_size_mb" is not a whole non-negative number): {"path": "/l", "max_size_mb": 1.5})"},
        {LR"({"path": "/l", "regexp_mask": "(["})",
         R"(Bad cleaning rule in JSON ("regexp_mask" is no valid expression: )"},
        {LR"({"path": {"a": 1}})", R"(Bad cleaning rule in JSON ("path" is not a text): {"path": {"a": 1}})"},
        {L"[1, 2]", R"(There is no path in JSON: [1, 2])"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(Utils::WideToUtf8(c.m_json));
        // The capture is shared by all rows, so earlier warnings have to be dropped first.
        log.Clear();
        EXPECT_FALSE(AppUtils::CleanFilesRuleFromJson(c.m_json));
        const std::vector<std::string> warnings = log.Texts("Warning");
        if (!c.m_warning) {
            EXPECT_TRUE(warnings.empty());
        } else {
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_EQ(warnings[0].substr(0, c.m_warning->size()), *c.m_warning);
        }
    }
}

}  // namespace

namespace {

// The messages follow the order of the files from newest to oldest. current.log is skipped and
// takes no place, and b.log stays with 600000 bytes. c.log is second and within the count, but
// brings the sum to 1200000, above 1048576, so it goes by size. It still takes up a place, which
// makes d.log the third file with only two allowed. Both limits apply to d.log, and the count is
// the one named.
TEST(CleanFiles, ProgressMessagesNameEachStep) {
    Testing::TempDir dir;
    MakeFile(dir / "current.log", 1, 10);
    MakeFile(dir / "b.log", 2, 600000);
    MakeFile(dir / "c.log", 3, 600000);
    MakeFile(dir / "d.log", 4, 10);
    AppUtils::CleanFilesRule rule;
    rule.DirPath = dir.Path();
    rule.RemainFilesCnt = 2;
    rule.MaxFilesSizeMb = 1;
    rule.RxFileMask = AppUtils::MakeRxFileMask(L"log");
    rule.RxFileSkip = AppUtils::MakeRxFileList({L"current.log"});

    AppUtilsTesting::GlobalLogCapture log;
    EXPECT_EQ(AppUtils::CleanFiles(rule), 2);
    // File messages use the resolved path, while the rule's own text repeats DirPath as it was
    // given.
    const std::string root = fs::canonical(dir.Path()).string();
    EXPECT_EQ(log.Texts("User"),
              (std::vector<std::string>{
                  "CleanFiles",
                  "DirPath: " + dir.Path().string() +
                      "\nRemainFilesCnt: 2\nMaxFilesSizeMb: 1\nRxFileMask: .+\\.log$\nRxFileSkip: current\\.log",
                  "Skip file: " + root + "/current.log",
                  "Removing by size: " + root + "/c.log",
                  "Removing by cnt: " + root + "/d.log",
                  "CleanFiles: removed 2, failed 0",
              }));
    EXPECT_TRUE(log.Texts("Warning").empty());
}

}  // namespace
