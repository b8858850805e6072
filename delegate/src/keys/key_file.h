// Reading and writing the key file as a whole.
#pragma once

#include <kestrune/result.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace kestrune_delegate::keys {

// The key file counts as existing when its metadata can be read (a directory there counts);
// any failure to read the metadata counts as absent.
bool key_file_exists(const std::filesystem::path& key_path);

// The whole content; the error is the operating system's.
kestrune::Result<std::vector<std::uint8_t>> read_whole_file(const std::filesystem::path& path);

enum class WriteMode { replace, create_only };
enum class WriteOutcome { written, already_exists };

// The calls that put a finished temporary file at a name where no file exists yet, each
// answering like the system call (0, or -1 with errno set). Tests replace them to play a
// filesystem without hard links or without exclusive renames.
struct ExclusivePlacement {
    int (*link)(const char* from, const char* to);
    int (*rename_noreplace)(const char* from, const char* to);
};
// link(2) and renameat2(2) with RENAME_NOREPLACE.
ExclusivePlacement system_exclusive_placement();

// Writes `bytes` as the whole content of `path` in one step: they go to a new temporary file
// beside it (mode 0600), are flushed to disk and the file is then moved into place, so a crash
// or a full disk never leaves a partial file. With create_only an existing file is kept as it
// is and the outcome is already_exists: the file is linked into place, or, on a filesystem
// without hard links, renamed without replacing; where neither exists it is created under its
// final name with O_EXCL, written and flushed (a crash there can leave a partial file, which
// the reader refuses by its length). The error is the operating system's.
kestrune::Result<WriteOutcome> write_file_atomically(const std::filesystem::path& path,
                                                     std::span<const std::uint8_t> bytes, WriteMode mode,
                                                     const ExclusivePlacement& placement = system_exclusive_placement());

}  // namespace kestrune_delegate::keys
