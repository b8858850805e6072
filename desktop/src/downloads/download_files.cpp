/*
 * Picks a folder and a file name for a download and puts the finished file there without replacing
 * one that already existed. create_download_file reserves the name with an empty file,
 * create_staging_folder makes a private folder beside it, and move_into_place renames the finished
 * file over the reservation. The path returned by the first step is the `reserved` argument of the
 * other two, so they must run in that order. Failures come back as errors naming the path
 * concerned.
 */
#include "downloads/download_files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune_desktop::downloads {
namespace {

// Numbering adds at most the 7 bytes of " (1000)", so a candidate stays within 207 bytes, below
// the 255 that common Linux file systems allow.
constexpr size_t max_name_bytes = 200;
// Enough for any folder a person keeps; past it something else is wrong.
constexpr int max_candidates = 1000;

bool is_continuation_byte(unsigned char c) { return (c & 0xC0) == 0x80; }

// name[end] is the first byte to be dropped; while it continues a character, the cut moves back to
// that character's start. With a limit of 200 and a two-byte character at 199 and 200, the result
// has 199 bytes.
std::string cut_at_character(std::string name, size_t max_bytes)
{
    if (name.size() <= max_bytes) return name;
    size_t end = max_bytes;
    while (end > 0 && is_continuation_byte(static_cast<unsigned char>(name[end]))) --end;
    name.resize(end);
    return name;
}

// "/home/ada/" and "/home/ada" are the same folder.
std::filesystem::path folder_key(const std::filesystem::path& dir)
{
    // Normalising "/home/ada/" leaves an empty last part, which parent_path then removes. The
    // comparison is textual: links are not resolved.
    std::filesystem::path normal = dir.lexically_normal();
    return normal.has_filename() ? normal : normal.parent_path();
}

}  // namespace

std::string safe_file_name(std::string_view suggested)
{
    size_t separator = suggested.find_last_of("/\\");
    if (separator != std::string_view::npos) suggested.remove_prefix(separator + 1);
    std::string name;
    for (char c : suggested) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) continue;
        name += c;
    }
    size_t start = name.find_first_not_of(". ");
    name = start == std::string::npos ? std::string() : name.substr(start);
    size_t end = name.find_last_not_of(' ');
    name = end == std::string::npos ? std::string() : name.substr(0, end + 1);
    name = cut_at_character(std::move(name), max_name_bytes);
    if (name.empty()) return std::string(fallback_name);
    return name;
}

std::string numbered_name(std::string_view name, int number)
{
    if (number <= 1) return std::string(name);
    size_t dot = name.rfind('.');
    // A dot at the start belongs to the name, not to an extension.
    if (dot == std::string_view::npos || dot == 0) dot = name.size();
    return std::string(name.substr(0, dot)) + " (" + std::to_string(number) + ")" + std::string(name.substr(dot));
}

kestrune::Result<std::filesystem::path> download_directory(const std::optional<std::filesystem::path>& xdg_download,
                                                           const std::filesystem::path& home)
{
    std::filesystem::path dir = home;
    // An unset, empty or home-equal setting leaves `dir` at home. The folder is returned as it was
    // spelled, not in its normalised form.
    if (xdg_download && !xdg_download->empty() && folder_key(*xdg_download) != folder_key(home)) dir = *xdg_download;
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error) return kestrune::Error("creating the download folder " + dir.string() + ": " + error.message());
    return dir;
}

kestrune::Result<std::filesystem::path> create_download_file(const std::filesystem::path& dir,
                                                             std::string_view suggested)
{
    const std::string name = safe_file_name(suggested);
    for (int number = 1; number <= max_candidates; ++number) {
        std::filesystem::path candidate = dir / numbered_name(name, number);
        // O_CREAT with O_EXCL checks and creates in one step, so two downloads cannot get the same
        // name, and even a dangling link counts as taken.
        int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
        if (fd >= 0) {
            // The mode given to open is narrowed by the umask, never widened; fchmod makes
            // it exactly 0600 on the descriptor, before anything is written.
            int changed = ::fchmod(fd, S_IRUSR | S_IWUSR);
            // Saved because close may overwrite errno before the message is built.
            int saved_errno = errno;
            ::close(fd);
            if (changed != 0) {
                ::unlink(candidate.c_str());
                return kestrune::Error("setting the mode of " + candidate.string() + ": " + std::strerror(saved_errno));
            }
            return candidate;
        }
        // Only a taken name is worth another number; other failures, such as a missing permission,
        // end the search at once.
        if (errno != EEXIST) return kestrune::Error("creating " + candidate.string() + ": " + std::strerror(errno));
    }
    return kestrune::Error("creating a file for " + name + " in " + dir.string() + ": every numbered name up to (" +
                           std::to_string(max_candidates) + ") is taken");
}

kestrune::Result<std::filesystem::path> create_staging_folder(const std::filesystem::path& reserved)
{
    // mkdtemp replaces the six X characters in this buffer, so the same string names the new
    // folder afterwards.
    std::string pattern = (reserved.parent_path() / ".kestrune-download-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))  // mode 0700
        return kestrune::Error("creating a private folder in " + reserved.parent_path().string() + ": " +
                               std::strerror(errno));
    return std::filesystem::path(pattern);
}

kestrune::Result<void> move_into_place(const std::filesystem::path& staged, const std::filesystem::path& reserved)
{
    // O_NOFOLLOW makes a link at the staged path an error, and fchmod then acts on the very file
    // that was opened.
    int fd = ::open(staged.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return kestrune::Error("opening the downloaded " + staged.string() + ": " + std::strerror(errno));
    int changed = ::fchmod(fd, S_IRUSR | S_IWUSR);
    int saved_errno = errno;
    ::close(fd);
    if (changed != 0)
        return kestrune::Error("setting the mode of " + staged.string() + ": " + std::strerror(saved_errno));
    // The mode is already narrowed here, so the final name never shows a wider one. If the rename
    // fails, the empty reserved file stays.
    if (::rename(staged.c_str(), reserved.c_str()) != 0)
        return kestrune::Error("moving the download to " + reserved.string() + ": " + std::strerror(errno));
    return {};
}

}  // namespace kestrune_desktop::downloads
