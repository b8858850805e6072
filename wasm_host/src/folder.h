// A directory held open by its descriptor. Files in it are made, found, read, moved and
// removed through that descriptor, never by its path again, so a folder checked once is the
// folder used, whatever becomes of its path afterwards (replaced by a symbolic link to
// another folder, say). Names are single path components, and a name that is a symbolic link
// is never followed.
#pragma once

#include "descriptor.h"

#include <kestrune/result.h>

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace wasm_host::detail {

class Folder {
public:
    // The directory at `path`; an error when it is missing, not a directory or a symbolic
    // link.
    static kestrune::Result<Folder> open(const std::filesystem::path& path);

    int descriptor() const { return m_descriptor.get(); }
    // Where the folder was opened, for messages.
    const std::filesystem::path& path() const { return m_path; }
    // The folder's own status, read through its descriptor.
    kestrune::Result<struct stat> status() const;

    struct Entry {
        std::string name;
        struct stat status;
    };
    // What the folder holds, each entry's status its own (a link's, not its target's).
    std::vector<Entry> entries() const;
    std::optional<struct stat> status_of(const std::string& name) const;

    // A fresh, empty folder `name` in this one (whatever was there before is removed),
    // private to this user.
    kestrune::Result<Folder> make_folder(const std::string& name) const;
    kestrune::Result<void> write_file(const std::string& name, std::span<const uint8_t> bytes) const;
    kestrune::Result<void> write_file(const std::string& name, std::string_view text) const;
    // The start of a file: at most `most` bytes.
    kestrune::Result<std::string> read_file(const std::string& name, size_t most) const;
    // Moves `name` to `to_name` in `to` (this folder or another on the same file system),
    // replacing what was there at once: a reader sees the old file or the new one, whole.
    kestrune::Result<void> move(const std::string& name, const Folder& to, const std::string& to_name) const;
    // Marks `name` as modified now.
    void touch(const std::string& name) const;
    // Removes the file or the folder `name`, with everything in it; nothing when it is gone.
    void remove(const std::string& name) const;

    // A path that names `name` in this very folder for code that takes only paths (the
    // dynamic loader): through the descriptor's entry in /proc, never through the folder's
    // path.
    std::string path_through_descriptor(const std::string& name) const;

private:
    Folder(Descriptor descriptor, std::filesystem::path path);

    kestrune::Error failed(const std::string& doing, const std::string& name, int error) const;

    Descriptor m_descriptor;
    std::filesystem::path m_path;
};

}  // namespace wasm_host::detail
