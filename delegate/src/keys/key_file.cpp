#include "keys/key_file.h"

#include "os/os.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune_delegate::keys {
namespace {

// Closes the descriptor when it goes away; close() reports nothing useful after fsync.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    int get() const { return m_fd; }

private:
    int m_fd;
};

bool write_all(int fd, std::span<const std::uint8_t> bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return true;
}

// Makes the directory entry of a rename or link durable. A failure here changes nothing for
// the file's content, so it is not reported.
void sync_directory(const std::filesystem::path& directory)
{
    const FileDescriptor fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) ::fsync(fd.get());
}

// Errors by which a filesystem says it has no such operation at all (vfat and some FUSE
// mounts answer link() with EPERM), as opposed to failing this one.
bool unsupported(int cause)
{
    return cause == EPERM || cause == EOPNOTSUPP || cause == ENOTSUP || cause == ENOSYS || cause == EINVAL;
}

int rename_without_replacing(const char* from, const char* to)
{
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

// The last resort for a filesystem without hard links and exclusive renames: the final name
// itself, created only where none exists. A failed write removes what it created.
kestrune::Result<WriteOutcome> create_in_place(const std::filesystem::path& path, std::span<const std::uint8_t> bytes)
{
    const FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
        if (errno == EEXIST) return WriteOutcome::already_exists;
        return os::errno_error(errno);
    }
    if (!write_all(fd.get(), bytes) || ::fsync(fd.get()) != 0) {
        const int cause = errno;
        ::unlink(path.c_str());
        return os::errno_error(cause);
    }
    return WriteOutcome::written;
}

// Puts the finished temporary file at `path` unless a file exists there; the temporary file
// is gone afterwards either way.
kestrune::Result<WriteOutcome> place_exclusively(const std::string& temporary, const std::filesystem::path& path,
                                                 std::span<const std::uint8_t> bytes,
                                                 const ExclusivePlacement& placement)
{
    // link() puts the complete file in place only where no file exists yet.
    const bool linked = placement.link(temporary.c_str(), path.c_str()) == 0;
    int cause = errno;
    if (linked || !unsupported(cause)) {
        ::unlink(temporary.c_str());
        if (linked) return WriteOutcome::written;
        if (cause == EEXIST) return WriteOutcome::already_exists;
        return os::errno_error(cause);
    }
    if (placement.rename_noreplace(temporary.c_str(), path.c_str()) == 0) return WriteOutcome::written;
    cause = errno;
    ::unlink(temporary.c_str());
    if (cause == EEXIST) return WriteOutcome::already_exists;
    if (!unsupported(cause)) return os::errno_error(cause);
    return create_in_place(path, bytes);
}

}  // namespace

ExclusivePlacement system_exclusive_placement() { return {::link, rename_without_replacing}; }

bool key_file_exists(const std::filesystem::path& key_path)
{
    struct stat metadata {};
    return ::stat(key_path.c_str(), &metadata) == 0;
}

kestrune::Result<std::vector<std::uint8_t>> read_whole_file(const std::filesystem::path& path)
{
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return os::errno_error(errno);
    std::vector<std::uint8_t> content;
    std::uint8_t chunk[4096];
    for (;;) {
        const ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR) continue;
            return os::errno_error(errno);
        }
        if (got == 0) return content;
        content.insert(content.end(), chunk, chunk + got);
    }
}

kestrune::Result<WriteOutcome> write_file_atomically(const std::filesystem::path& path,
                                                     std::span<const std::uint8_t> bytes, WriteMode mode,
                                                     const ExclusivePlacement& placement)
{
    const std::filesystem::path directory = path.has_parent_path() ? path.parent_path() : ".";
    std::string temporary = (directory / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
    const int raw_fd = ::mkostemp(temporary.data(), O_CLOEXEC);  // created with mode 0600
    if (raw_fd < 0) return os::errno_error(errno);
    {
        const FileDescriptor fd(raw_fd);
        if (!write_all(fd.get(), bytes) || ::fsync(fd.get()) != 0) {
            const int cause = errno;
            ::unlink(temporary.c_str());
            return os::errno_error(cause);
        }
    }
    if (mode == WriteMode::replace) {
        if (::rename(temporary.c_str(), path.c_str()) != 0) {
            const int cause = errno;
            ::unlink(temporary.c_str());
            return os::errno_error(cause);
        }
    } else {
        auto placed = place_exclusively(temporary, path, bytes, placement);
        if (!placed || *placed != WriteOutcome::written) return placed;
    }
    sync_directory(directory);
    return WriteOutcome::written;
}

}  // namespace kestrune_delegate::keys
