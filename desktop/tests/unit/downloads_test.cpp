/*
 * Tests how a download gets its name, its folder and its final file. safe_file_name reduces a
 * suggested name to a plain one and numbered_name makes the variants that create_download_file
 * tries when a name is taken. The file is reserved first, then written in a staging folder beside
 * it, and move_into_place puts it under the reserved name. The tests work on real files in
 * temporary folders and check permission bits as well as contents.
 */
#include "downloads/download_files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune_desktop::downloads {
namespace {

namespace fs = std::filesystem;

// A fresh folder for one test, removed with its contents at the end of the scope, also when an
// ASSERT returns early.
class TempDir {
public:
    TempDir()
    {
        // mkdtemp replaces the X characters in place, so it needs a writable string, not a
        // literal.
        std::string pattern = (fs::temp_directory_path() / "kestrune-downloads-XXXXXX").string();
        m_path = ::mkdtemp(pattern.data());
    }
    ~TempDir()
    {
        // The overload with an error code keeps a failed removal from throwing out of the
        // destructor.
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

// Uses lstat, not stat, so a symbolic link is reported as a link and cannot pass for the regular
// file it points to.
mode_t mode_of(const fs::path& file)
{
    struct stat info {};
    EXPECT_EQ(::lstat(file.c_str(), &info), 0) << file;
    return info.st_mode;
}

TEST(SafeFileName, KeepsAPlainNameInsideTheFolder)
{
    struct Case {
        std::string suggested;
        std::string safe;
    };
    // The part after the last slash or backslash counts, so "dir/" leaves nothing and becomes
    // "download". Leading dots and blanks go together (" . .txt" gives "txt"), as do trailing
    // blanks and control characters. The name with a NUL is built with its length, 2, since a
    // plain literal would end at the NUL.
    const Case cases[] = {
        {"kestrune-passphrase.txt", "kestrune-passphrase.txt"},
        {"Notes on tides 2.txt", "Notes on tides 2.txt"},
        {"../../.bashrc", "bashrc"},
        {"/etc/passwd", "passwd"},
        {"..\\..\\evil.txt", "evil.txt"},
        {"dir/", "download"},
        {"..", "download"},
        {".", "download"},
        {"...hidden", "hidden"},
        {" . .txt", "txt"},
        {"trailing  ", "trailing"},
        {"tab\tand\nnew line\x7f.txt", "tabandnew line.txt"},
        {"", "download"},
        {std::string("\0x", 2), "x"},
        {"p\xc3\xa4ssphrase.txt", "p\xc3\xa4ssphrase.txt"},
    };
    for (const Case& c : cases) EXPECT_EQ(safe_file_name(c.suggested), c.safe) << c.suggested;
}

TEST(SafeFileName, CutsLongNamesOnACharacterBoundary)
{
    // The name has 151 bytes of ASCII and then 80 bytes of two-byte characters, 231 in all. A cut
    // at 200 would leave 49 bytes of the second part, 24 characters and half of another, so the
    // cut must step back to 199.
    std::string name = "a" + std::string(150, 'b');
    for (int i = 0; i < 40; ++i) name += "\xc3\xa4";  // 2 bytes each
    std::string safe = safe_file_name(name);
    EXPECT_LE(safe.size(), 200u);
    EXPECT_GE(safe.size(), 199u);
    EXPECT_NE(static_cast<unsigned char>(safe.back()), 0xc3);
}

TEST(NumberedName, PutsTheNumberBeforeTheExtension)
{
    struct Case {
        const char* name;
        int number;
        const char* numbered;
    };
    // Number 1 stands for the unchanged name. The number goes before the last dot alone, so
    // "a.tar.gz" becomes "a.tar (2).gz", and the leading dot of ".profile" does not start an
    // extension.
    const Case cases[] = {
        {"kestrune-passphrase.txt", 1, "kestrune-passphrase.txt"},
        {"kestrune-passphrase.txt", 2, "kestrune-passphrase (2).txt"},
        {"kestrune-passphrase.txt", 13, "kestrune-passphrase (13).txt"},
        {"archive", 3, "archive (3)"},
        {"a.tar.gz", 2, "a.tar (2).gz"},
        {".profile", 2, ".profile (2)"},
    };
    for (const Case& c : cases) EXPECT_EQ(numbered_name(c.name, c.number), c.numbered) << c.name << " " << c.number;
}

TEST(DownloadDirectory, UsesTheDesktopsFolderCreatingItAndOtherwiseHome)
{
    TempDir home;
    auto chosen = download_directory(home.path() / "Downloads", home.path());
    ASSERT_TRUE(chosen) << chosen.error().chain_text();
    EXPECT_EQ(*chosen, home.path() / "Downloads");
    EXPECT_TRUE(fs::is_directory(*chosen));

    auto nested = download_directory(home.path() / "a/b/Downloads", home.path());
    ASSERT_TRUE(nested);
    EXPECT_TRUE(fs::is_directory(home.path() / "a/b/Downloads"));

    // Without a download folder of its own, the desktop reports the home folder, or nothing.
    for (const auto& xdg :
         {std::optional<fs::path>(), std::optional<fs::path>(home.path()), std::optional<fs::path>(home.path() / "")}) {
        // The third value is the home folder with a trailing slash, which does not compare equal
        // to the plain path. It must still be recognised, and the result is the plain form.
        auto fallback = download_directory(xdg, home.path());
        ASSERT_TRUE(fallback);
        EXPECT_EQ(*fallback, home.path());
    }

    // A regular file where a parent folder is needed makes creation fail whatever the user's
    // rights are.
    std::ofstream(home.path() / "file") << "x";
    auto blocked = download_directory(home.path() / "file/Downloads", home.path());
    ASSERT_FALSE(blocked);
    EXPECT_NE(blocked.error().message().find("creating the download folder"), std::string::npos);
}

TEST(CreateDownloadFile, MakesAPrivateNewFileAndNeverReusesAName)
{
    TempDir dir;
    mode_t old_mask = ::umask(0);  // the widest umask still gives 0600
    auto first = create_download_file(dir.path(), "kestrune-passphrase.txt");
    ::umask(old_mask);
    ASSERT_TRUE(first) << first.error().chain_text();
    EXPECT_EQ(*first, dir.path() / "kestrune-passphrase.txt");
    EXPECT_EQ(mode_of(*first) & 07777, 0600);
    EXPECT_TRUE(S_ISREG(mode_of(*first)));
    // Gives the first file contents, so that the read below would show it if the second call had
    // truncated or replaced it.
    std::ofstream(*first) << "the first passphrase";

    auto second = create_download_file(dir.path(), "kestrune-passphrase.txt");
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, dir.path() / "kestrune-passphrase (2).txt");
    std::ifstream kept(*first);
    std::string text;
    std::getline(kept, text);
    EXPECT_EQ(text, "the first passphrase");

    // A link under the next name is a taken name, never followed.
    fs::create_symlink(dir.path() / "elsewhere.txt", dir.path() / "kestrune-passphrase (3).txt");
    // The link's target does not exist, so a check that follows links would take the name (3) for
    // free. The name must be skipped, and the target must not come into being through the link.
    auto third = create_download_file(dir.path(), "kestrune-passphrase.txt");
    ASSERT_TRUE(third);
    EXPECT_EQ(*third, dir.path() / "kestrune-passphrase (4).txt");
    EXPECT_FALSE(fs::exists(dir.path() / "elsewhere.txt"));

    auto outside = create_download_file(dir.path(), "../escape.txt");
    ASSERT_TRUE(outside);
    EXPECT_EQ(*outside, dir.path() / "escape.txt");
}

TEST(CreateDownloadFile, ReportsAFolderItCannotWriteTo)
{
    TempDir dir;
    // The folder is not created here, unlike in download_directory; the error names the full path
    // that was tried.
    auto missing = create_download_file(dir.path() / "gone", "notes.txt");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message().find("creating " + (dir.path() / "gone/notes.txt").string()),
              std::string::npos);
}

TEST(MoveIntoPlace, TheFinishedFileReplacesItsReservedNamePrivately)
{
    TempDir dir;
    auto reserved = create_download_file(dir.path(), "kestrune-passphrase.txt");
    ASSERT_TRUE(reserved);
    auto staging = create_staging_folder(*reserved);
    ASSERT_TRUE(staging) << staging.error().chain_text();
    // The staging folder lies beside the reserved file, and its mode 0700 keeps other users from
    // the contents while they are being written.
    EXPECT_EQ(staging->parent_path(), dir.path());
    EXPECT_EQ(mode_of(*staging) & 07777, 0700);

    // As WebKit leaves it: written under the default mode.
    fs::path staged = *staging / reserved->filename();
    std::ofstream(staged) << "secret\n";
    // Sets a mode readable by others explicitly, whatever the umask, so that the 0600 below must
    // come from move_into_place.
    fs::permissions(staged, fs::perms(0644));
    auto moved = move_into_place(staged, *reserved);
    ASSERT_TRUE(moved) << moved.error().chain_text();
    EXPECT_EQ(mode_of(*reserved) & 07777, 0600);
    EXPECT_FALSE(fs::exists(staged));
    std::ifstream saved(*reserved);
    std::string text;
    std::getline(saved, text);
    EXPECT_EQ(text, "secret");

    // A failed move must leave the file already in place alone, which the last check confirms.
    auto missing = move_into_place(*staging / "never-written.txt", *reserved);
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message().find("opening the downloaded"), std::string::npos);
    EXPECT_TRUE(fs::exists(*reserved));
}

}  // namespace
}  // namespace kestrune_desktop::downloads
