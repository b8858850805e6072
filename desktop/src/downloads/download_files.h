// Where a download of the page is saved: the folder, a file name that stays inside it, and
// a new file of the user's own that no existing file is ever replaced by.
#pragma once

#include <kestrune/result.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune_desktop::downloads {

// The name used when the page suggests nothing usable.
inline constexpr std::string_view fallback_name = "download";

// The page's suggested name made a plain file name: only what follows the last path
// separator, control characters dropped, leading dots and blanks removed (no hidden files,
// no "." or ".."), cut to at most 200 bytes on a character boundary; fallback_name when
// nothing is left.
std::string safe_file_name(std::string_view suggested);

// The name of the `number`th candidate for `name`: the name itself for 1, otherwise
// " (number)" before the extension: "notes (2).txt", "archive (3)", "a.tar (2).gz".
std::string numbered_name(std::string_view name, int number);

// The download folder: `xdg_download` (the desktop's download folder) when set and not the
// home folder itself, otherwise `home`; created (with its parents) when missing.
kestrune::Result<std::filesystem::path> download_directory(const std::optional<std::filesystem::path>& xdg_download,
                                                           const std::filesystem::path& home);

// Creates an empty file in `dir` under the first free candidate of safe_file_name(suggested),
// readable and writable by the user alone (0600) from the moment it exists. Never opens an
// existing file or follows a link. Returns its path.
kestrune::Result<std::filesystem::path> create_download_file(const std::filesystem::path& dir,
                                                             std::string_view suggested);

// WebKit writes a download under a file of its own making, with the default mode, and
// renames it into place. So it writes into a folder only the user can enter, made beside
// `reserved` (same file system), and the finished file is narrowed to 0600 there before it
// replaces the empty reserved file.
kestrune::Result<std::filesystem::path> create_staging_folder(const std::filesystem::path& reserved);

// Makes `staged` 0600 and moves it over `reserved`.
kestrune::Result<void> move_into_place(const std::filesystem::path& staged, const std::filesystem::path& reserved);

}  // namespace kestrune_desktop::downloads
