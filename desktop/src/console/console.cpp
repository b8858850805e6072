#include "console/console.h"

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

// Length of the well-formed sequence starting at `s[0]`, or the length of the maximal
// subpart of an ill-formed one as a negative number (at least 1).
int sequence_length(const unsigned char* s, size_t available)
{
    unsigned char lead = s[0];
    if (lead < 0x80) return 1;
    int needed;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 2;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 3;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return -1;
    }
    for (int i = 1; i <= needed; ++i) {
        if (static_cast<size_t>(i) >= available) return -i;
        unsigned char c = s[i];
        if (i == 1 ? (c < low || c > high) : (c < 0x80 || c > 0xBF)) return -i;
    }
    return needed + 1;
}

}  // namespace

kestrune::Result<void> write_stdout(std::string_view text)
{
    return write_whole(STDOUT_FILENO, g_stdout_lock, text);
}

kestrune::Result<void> write_stderr(std::string_view text)
{
    return write_whole(STDERR_FILENO, g_stderr_lock, text);
}

std::string utf8_lossy(std::string_view bytes)
{
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string decoded;
    decoded.reserve(bytes.size());
    auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t at = 0;
    while (at < bytes.size()) {
        int length = sequence_length(data + at, bytes.size() - at);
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
