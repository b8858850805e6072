/*
 * Settles where the service keeps its files and which port it listens on, and words a start-up
 * failure. The data directory is first computed and then created in a separate step, so asking for
 * the path creates nothing. Environment settings win over the defaults; an unusable port falls
 * back to the standard one, while a missing home directory is an error.
 */
#include "main/startup.h"

#include "log/log.h"
#include "os/os.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kestrune_delegate::main {
namespace {

const log::Logger logger{"kestrune_delegate"};

std::optional<std::filesystem::path> home_dir()
{
    // An empty HOME counts as unset. The password database is then asked for the real user's
    // entry, whose strings live in `buffer`, so the path is copied out before that goes.
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0') return std::filesystem::path(home);
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && *found->pw_dir != '\0') {
        return std::filesystem::path(found->pw_dir);
    }
    return std::nullopt;
}

bool is_existing_directory(const std::filesystem::path& path)
{
    struct stat metadata {};
    return ::stat(path.c_str(), &metadata) == 0 && S_ISDIR(metadata.st_mode);
}

// 0 or the errno of the failure.
int make_directories(const std::filesystem::path& dir)
{
    // The directory itself is tried first and parents are made only on ENOENT. For a/b/c with only
    // a present, c fails, b is created, then c is tried again.
    if (::mkdir(dir.c_str(), 0777) == 0) return 0;
    if (errno == EEXIST) return is_existing_directory(dir) ? 0 : EEXIST;
    if (errno != ENOENT) return errno;
    const auto parent = dir.parent_path();
    // Ends the recursion: a single relative name has an empty parent, and the root is its own
    // parent.
    if (parent.empty() || parent == dir) return ENOENT;
    if (const int failed = make_directories(parent); failed != 0) return failed;
    // Another process may have created the directory since the first try, which counts as success.
    if (::mkdir(dir.c_str(), 0777) == 0 || (errno == EEXIST && is_existing_directory(dir))) return 0;
    return errno;
}

}  // namespace

kestrune::Result<std::filesystem::path> local_data_dir()
{
    if (auto override_dir = os::utf8_env("KESTRUNE_DATA_DIR_OVERRIDE")) {
        logger.warn(
            "KESTRUNE_DATA_DIR_OVERRIDE is set - using it instead of the real platform data directory. "
            "Dev/test only.",
            {log::Field::text("dir", *override_dir)});
        return std::filesystem::path(*override_dir);
    }
    const auto home = home_dir();
    if (!home) return kestrune::Error("could not determine a platform data directory");
    std::filesystem::path base = *home / ".local" / "share";
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr) {
        const std::filesystem::path xdg_path(xdg);
        if (xdg_path.is_absolute()) base = xdg_path;
    }
    return base / "kestrune-delegate";
}

kestrune::Result<void> create_data_dir(const std::filesystem::path& dir)
{
    if (dir.empty()) return {};  // the working directory
    if (const int failed = make_directories(dir); failed != 0) return os::errno_error(failed);
    return {};
}

std::optional<std::uint16_t> parse_port(std::string_view text)
{
    // Only one sign is dropped, so "++80" fails at the second.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Tested after each digit, so `value` never passes 655359 and cannot wrap, however long
        // the text is. "65536" is refused at its last digit, and leading zeros do no harm.
        if (value > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

std::uint16_t ipc_port()
{
    const auto configured = os::utf8_env("KESTRUNE_IPC_PORT");
    if (!configured) return default_ipc_port;
    const auto port = parse_port(*configured);
    if (!port) return default_ipc_port;
    logger.warn("KESTRUNE_IPC_PORT is set - listening there instead of the standard IPC port. Dev/test only.",
                {log::Field::number("port", *port)});
    return *port;
}

std::string error_report(const kestrune::Error& error)
{
    std::string report = "Error: " + error.message();
    const auto causes = error.causes();
    if (!causes.empty()) report += "\n\nCaused by:";
    if (causes.size() == 1) {
        report += "\n    ";
        report += causes.front();
    }
    if (causes.size() > 1) {
        for (std::size_t i = 0; i < causes.size(); ++i) {
            char number[32];
            std::snprintf(number, sizeof number, "%5zu: ", i);
            report += '\n';
            report += number;
            report += causes[i];
        }
    }
    return report + "\n";
}

}  // namespace kestrune_delegate::main
