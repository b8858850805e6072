#include "keys/key_file.h"

#include "os/os.h"

#include <cerrno>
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

}  // namespace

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
                                                     std::span<const std::uint8_t> bytes, WriteMode mode)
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
        // link() puts the complete file in place only where no file exists yet.
        const bool linked = ::link(temporary.c_str(), path.c_str()) == 0;
        const int cause = errno;
        ::unlink(temporary.c_str());
        if (!linked) {
            if (cause == EEXIST) return WriteOutcome::already_exists;
            return os::errno_error(cause);
        }
    }
    sync_directory(directory);
    return WriteOutcome::written;
}

}  // namespace kestrune_delegate::keys
