/*
 * Writes text whole to the standard streams and repairs invalid UTF-8. Both writers share one
 * loop, and each stream has its own lock, so a stalled reader of one does not hold up writers of
 * the other.
 */
#include "console/console.h"

#include <kestrune/utf8.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <unistd.h>

namespace kestrune_desktop::console {
namespace {

std::mutex g_stdout_lock;
std::mutex g_stderr_lock;

kestrune::Result<void> write_whole(int fd, std::mutex& lock, std::string_view text)
{
    // Held until the last byte is out, since write may take only part of the text and another
    // thread's output could otherwise land in between.
    std::lock_guard guard(lock);
    while (!text.empty()) {
        ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            if (errno == EBADF) return {};
            return kestrune::Error(std::strerror(errno));
        }
        text.remove_prefix(static_cast<size_t>(written));
    }
    return {};
}

}  // namespace

kestrune::Result<void> write_stdout(std::string_view text) { return write_whole(STDOUT_FILENO, g_stdout_lock, text); }

kestrune::Result<void> write_stderr(std::string_view text) { return write_whole(STDERR_FILENO, g_stderr_lock, text); }

std::string utf8_lossy(std::string_view bytes)
{
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string decoded;
    decoded.reserve(bytes.size());
    size_t at = 0;
    while (at < bytes.size()) {
        // A positive length is a valid sequence to copy; otherwise its negation is the number of
        // bad bytes that one U+FFFD replaces. Progress depends on the length not being zero.
        int length = kestrune::utf8_sequence_length(bytes.substr(at));
        if (length > 0) {
            decoded.append(bytes.substr(at, static_cast<size_t>(length)));
            at += static_cast<size_t>(length);
        } else {
            decoded.append(replacement);
            at += static_cast<size_t>(-length);
        }
    }
    return decoded;
}

}  // namespace kestrune_desktop::console
