// Where passphrases come from on the start-up path: the development variable
// KESTRUNE_DEV_PASSPHRASE or prompts on the controlling terminal.
#pragma once

#include <kestrune/result.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune_delegate::keys {

// Writes the prompt and reads one line with echo off; the line end is not part of the answer.
// Fails with the I/O error (callers add "reading passphrase").
using Prompt = std::function<kestrune::Result<std::string>(std::string_view prompt)>;

// The Prompt of the service: the process's controlling terminal (/dev/tty).
kestrune::Result<std::string> prompt_on_terminal(std::string_view prompt);

// The value of KESTRUNE_DEV_PASSPHRASE when it is set to valid UTF-8 (possibly empty).
std::optional<std::string> dev_passphrase();

// Logs the warning that the development variable replaces the interactive prompt.
void warn_dev_passphrase_in_use();

// The passphrase for a new or migrated identity: the development variable (refused when
// empty), else a create prompt and a confirmation, asked again until both agree.
kestrune::Result<std::string> passphrase_for_new_identity(const Prompt& prompt = prompt_on_terminal);

}  // namespace kestrune_delegate::keys
