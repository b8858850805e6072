// The start-up steps of kestrune-delegate that decide where it keeps its files and where it
// listens, and how a start-up failure is reported.
#pragma once

#include <kestrune/result.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune_delegate::main {

constexpr std::uint16_t default_ipc_port = 47021;

// KESTRUNE_DATA_DIR_OVERRIDE when set to UTF-8 (an empty value too; logged as a warning), else
// the XDG data directory: $XDG_DATA_HOME when absolute, else <home>/.local/share, each joined
// with "kestrune-delegate". Fails when no home directory can be found.
kestrune::Result<std::filesystem::path> local_data_dir();

// Creates the directory and its missing parents (mode 0777 less the umask); an existing
// directory is fine. The error is the system's description.
kestrune::Result<void> create_data_dir(const std::filesystem::path& dir);

// An unsigned 16-bit decimal number: an optional "+", then ASCII digits only.
std::optional<std::uint16_t> parse_port(std::string_view text);

// KESTRUNE_IPC_PORT when it parses (logged as a warning), else 47021.
std::uint16_t ipc_port();

// "Error: <message>\n", with the causes as "\nCaused by:\n" and one indented line each
// (numbered from 0 when there are several) before the final line break.
std::string error_report(const kestrune::Error& error);

}  // namespace kestrune_delegate::main
