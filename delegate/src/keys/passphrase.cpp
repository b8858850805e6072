/*
 * Gets a passphrase from an environment variable or from prompts on the controlling terminal. The
 * variable is looked at first; when it gives no value, the caller's prompt function is asked twice
 * and the two answers are compared. A terminal prompt runs in a fixed order: open, save the
 * settings, turn echo off, write the prompt, read one line, restore, close. Answers that don't
 * match are overwritten with zeros, and the accepted one is moved out to the caller.
 */
#include "keys/passphrase.h"

#include "keys/logger.h"
#include "keys/secret.h"
#include "log/log.h"
#include "os/os.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace kestrune_delegate::keys {
namespace {

constexpr const char* dev_variable = "KESTRUNE_DEV_PASSPHRASE";

// Restores the terminal's settings (echo) however the read ends.
class EchoOff {
public:
    // Changes nothing itself: echo must already be off, and `saved` must hold the settings from
    // before that.
    EchoOff(int fd, const termios& saved) : m_fd(fd), m_saved(saved) {}
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;
    ~EchoOff() { ::tcsetattr(m_fd, TCSANOW, &m_saved); }

private:
    int m_fd;
    termios m_saved;
};

bool write_text(int fd, std::string_view text)
{
    // write may take only part of the text, so the loop goes on with the rest; on false, errno
    // still tells why.
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// One line from the terminal, without its line end. End of input before any byte is an error.
kestrune::Result<std::string> read_line(int fd)
{
    std::string line;
    SecretBytes<256> chunk;
    for (;;) {
        const ssize_t got = ::read(fd, chunk.data(), chunk.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return os::errno_error(errno);
        }
        if (got == 0) {
            if (line.empty()) return kestrune::Error("unexpected end of input");
            // Input that ends after some bytes counts as a line, just as if a newline had come.
            return line;
        }
        const auto* begin = reinterpret_cast<const char*>(chunk.data());
        const std::string_view piece(begin, static_cast<std::size_t>(got));
        const auto newline = piece.find('\n');
        // Without a newline the position is npos and the whole piece is kept; otherwise anything
        // after the newline is dropped.
        line.append(piece.substr(0, newline));
        if (newline != std::string_view::npos) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line;
        }
    }
}

void wipe(std::string& text)
{
    // Zeroed before clear, which sets the length to 0 and would leave this call nothing to cover.
    sodium_memzero(text.data(), text.size());
    text.clear();
}

}  // namespace

kestrune::Result<std::string> prompt_on_terminal(std::string_view prompt)
{
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return os::errno_error(errno);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    termios saved{};
    if (::tcgetattr(fd, &saved) != 0) return os::errno_error(errno);
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;  // the user's Enter still moves to the next line
    // Echo goes off before the prompt shows, so nothing typed in answer to it can be echoed.
    if (::tcsetattr(fd, TCSANOW, &quiet) != 0) return os::errno_error(errno);
    // Declared after `closer`, so it is destroyed first and restores the settings while the
    // descriptor is still open.
    const EchoOff restore(fd, saved);
    if (!write_text(fd, prompt)) return os::errno_error(errno);
    return read_line(fd);
}

std::optional<std::string> dev_passphrase() { return os::utf8_env(dev_variable); }

void warn_dev_passphrase_in_use()
{
    logger.warn(std::string(dev_variable) +
                " is set - using it instead of an interactive prompt. This is insecure and for local dev/testing "
                "only; never set this in a real deployment.");
}

kestrune::Result<std::string> passphrase_for_new_identity(const Prompt& prompt)
{
    if (auto from_env = dev_passphrase()) {
        warn_dev_passphrase_in_use();
        // A variable set to nothing is an error, not a reason to fall back to the prompt.
        if (from_env->empty()) return kestrune::Error(std::string(dev_variable) + " is set but empty");
        return std::move(*from_env);
    }
    for (;;) {
        auto first = prompt("Create a passphrase to protect your Kestrune identity: ");
        if (!first) return std::move(first).context("reading passphrase");
        if (first->empty()) return kestrune::Error("passphrase cannot be empty");
        auto confirmation = prompt("Confirm passphrase: ");
        if (!confirmation) {
            wipe(*first);
            return std::move(confirmation).context("reading passphrase");
        }
        // Compared before either wipe, since wiping also empties the string.
        const bool same = *first == *confirmation;
        wipe(*confirmation);
        if (same) return std::move(*first);
        wipe(*first);
        std::fputs("Passphrases didn't match - try again.\n", stderr);
    }
}

}  // namespace kestrune_delegate::keys
