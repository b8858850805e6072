/*
 * Works on a directory through an open descriptor, so names are looked up in the directory that
 * was opened, even if its path later leads elsewhere. The stored path serves messages and the
 * paths of subfolders. Opening, writing, reading and moving report failures, while listing,
 * touching and removing pass over them silently.
 */
#include "folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace wasm_host::detail {

using kestrune::Error;

namespace {

// O_NOFOLLOW refuses a symbolic link only as the last part of a path; links in earlier parts are
// still followed.
constexpr int open_folder_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The names in the folder open as `fd`, read through a descriptor of their own.
std::vector<std::string> names_in(int fd)
{
    std::vector<std::string> names;
    // A duplicate of `fd` would share its read position; a fresh open starts each listing at the
    // beginning.
    const int listing = openat(fd, ".", open_folder_flags);
    if (listing < 0) return names;
    DIR* directory = fdopendir(listing);
    if (!directory) {
        // Only a successful fdopendir takes over the descriptor, which closedir then closes.
        close(listing);
        return names;
    }
    while (const dirent* entry = readdir(directory)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    closedir(directory);
    return names;
}

// Tries the name as a file first, which removes a symbolic link itself and not its target. EISDIR
// or EPERM suggests a directory, which must be emptied before it can go.
void remove_at(int fd, const std::string& name)
{
    if (unlinkat(fd, name.c_str(), 0) == 0 || (errno != EISDIR && errno != EPERM)) return;
    const Descriptor inside(openat(fd, name.c_str(), open_folder_flags));
    if (inside.get() < 0) return;
    // The names are collected before anything is deleted, so the removals cannot disturb the
    // listing.
    for (const std::string& entry : names_in(inside.get())) remove_at(inside.get(), entry);
    unlinkat(fd, name.c_str(), AT_REMOVEDIR);
}

}  // namespace

Folder::Folder(Descriptor descriptor, std::filesystem::path path)
    : m_descriptor(std::move(descriptor)), m_path(std::move(path))
{
}

kestrune::Result<Folder> Folder::open(const std::filesystem::path& path)
{
    Descriptor descriptor(::open(path.c_str(), open_folder_flags));
    if (descriptor.get() < 0) {
        // Saved at once, since lstat may overwrite errno.
        const int error = errno;
        // Refused already; only the message needs to know which.
        struct stat status;
        if ((error == ENOTDIR || error == ELOOP) && lstat(path.c_str(), &status) == 0) {
            return Error(path.string() + (S_ISLNK(status.st_mode) ? " is a symbolic link" : " is not a directory"));
        }
        return Error("opening " + path.string() + " failed: " + std::strerror(error));
    }
    return Folder(std::move(descriptor), path);
}

Error Folder::failed(const std::string& doing, const std::string& name, int error) const
{
    return Error(doing + " " + (m_path / name).string() + " failed: " + std::strerror(error));
}

kestrune::Result<struct stat> Folder::status() const
{
    struct stat status;
    if (fstat(descriptor(), &status) != 0)
        return Error("reading " + m_path.string() + " failed: " + std::strerror(errno));
    return status;
}

std::vector<Folder::Entry> Folder::entries() const
{
    std::vector<Entry> entries;
    for (std::string& name : names_in(descriptor())) {
        // An entry that vanished after the listing is left out.
        if (auto status = status_of(name)) entries.push_back({std::move(name), *status});
    }
    return entries;
}

// Describes a link itself, not its target; any failure gives nullopt, not just a missing name.
std::optional<struct stat> Folder::status_of(const std::string& name) const
{
    struct stat status;
    if (fstatat(descriptor(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return status;
}

kestrune::Result<Folder> Folder::make_folder(const std::string& name) const
{
    // Clears the name so that the new folder starts empty; if something remains there, mkdirat
    // fails and that is reported.
    remove(name);
    if (mkdirat(descriptor(), name.c_str(), 0700) != 0) return failed("creating", name, errno);
    Descriptor made(openat(descriptor(), name.c_str(), open_folder_flags));
    if (made.get() < 0) return failed("opening", name, errno);
    return Folder(std::move(made), m_path / name);
}

// Replaces the content of an existing file; the mode 0600 applies only to one created here.
kestrune::Result<void> Folder::write_file(const std::string& name, std::span<const uint8_t> bytes) const
{
    const Descriptor file(
        openat(descriptor(), name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.get() < 0) return failed("creating", name, errno);
    // A write may take only part: if 4096 of 10000 bytes go, the next round offers the other 5904.
    for (size_t written = 0; written < bytes.size();) {
        const ssize_t wrote = ::write(file.get(), bytes.data() + written, bytes.size() - written);
        if (wrote < 0 && errno == EINTR) continue;
        // A write of 0 bytes sets no errno, so EIO is reported instead of looping forever.
        if (wrote <= 0) return failed("writing", name, wrote < 0 ? errno : EIO);
        written += static_cast<size_t>(wrote);
    }
    return {};
}

kestrune::Result<void> Folder::write_file(const std::string& name, std::string_view text) const
{
    return write_file(name, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// Reads `most` bytes at the most; a longer file is cut there without an error.
kestrune::Result<std::string> Folder::read_file(const std::string& name, size_t most) const
{
    const Descriptor file(openat(descriptor(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (file.get() < 0) return failed("opening", name, errno);
    std::string text(most, '\0');
    size_t got = 0;
    while (got < most) {
        const ssize_t read = ::read(file.get(), text.data() + got, most - got);
        if (read < 0 && errno == EINTR) continue;
        if (read < 0) return failed("reading", name, errno);
        if (read == 0) break;
        got += static_cast<size_t>(read);
    }
    // Drops the unused zeros: 10 bytes read with `most` at 4096 leave a text of 10.
    text.resize(got);
    return text;
}

// Replaces an existing file at the target; a rename cannot cross file systems.
kestrune::Result<void> Folder::move(const std::string& name, const Folder& to, const std::string& to_name) const
{
    if (renameat(descriptor(), name.c_str(), to.descriptor(), to_name.c_str()) != 0) {
        return Error("moving " + (m_path / name).string() + " to " + (to.m_path / to_name).string() +
                     " failed: " + std::strerror(errno));
    }
    return {};
}

void Folder::touch(const std::string& name) const
{
    // Null times set both access and modification time to now.
    utimensat(descriptor(), name.c_str(), nullptr, AT_SYMLINK_NOFOLLOW);
}

void Folder::remove(const std::string& name) const { remove_at(descriptor(), name); }

// For interfaces that take only a path. It holds only within this process and while this folder's
// descriptor is open.
std::string Folder::path_through_descriptor(const std::string& name) const
{
    return "/proc/self/fd/" + std::to_string(descriptor()) + "/" + name;
}

}  // namespace wasm_host::detail
