// Output of the desktop program. Every line goes out in one write under the stream's lock,
// so relayed lines of the side programs, the supervisor's messages and the notification
// command's lines never interleave.
#pragma once

#include <kestrune/result.h>

#include <string>
#include <string_view>

namespace kestrune_desktop::console {

// Writes `text` whole to standard output (or error). A stream whose descriptor is closed
// counts as written; any other failure (a pipe whose reader has gone) is an error.
kestrune::Result<void> write_stdout(std::string_view text);
kestrune::Result<void> write_stderr(std::string_view text);

// Decodes bytes as UTF-8, putting U+FFFD in place of each maximal invalid subsequence
// (the same substitution browsers and Rust's lossy decoding make).
std::string utf8_lossy(std::string_view bytes);

}  // namespace kestrune_desktop::console
