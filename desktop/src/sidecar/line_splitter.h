// Cuts one output stream of a side program into lines.
//
// The stream is read through a buffer of 8192 bytes. A line ends at the first line feed
// among the bytes now buffered or, only when they hold none, at the first carriage return;
// when they hold neither, they are taken whole and more is read. So a progress text ended by
// a carriage return is a line of its own unless a line feed came in the same read. The
// terminator stays part of the line; bytes left at the end of the stream form a last line.
#pragma once

#include <kestrune/result.h>

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace kestrune_desktop::sidecar {

inline constexpr size_t line_buffer_size = 8192;

class LineSplitter {
public:
    // Reads up to the span's size into it; 0 means the end of the stream.
    using ReadFn = std::function<kestrune::Result<size_t>(std::span<char>)>;

    explicit LineSplitter(ReadFn read) : m_read(std::move(read)) {}

    // The next line, std::nullopt once the stream is finished, or the read error (after
    // which the stream is not read further).
    std::optional<kestrune::Result<std::string>> next_line();

private:
    ReadFn m_read;
    std::array<char, line_buffer_size> m_buffer{};
    size_t m_begin = 0;
    size_t m_end = 0;
    bool m_finished = false;
};

}  // namespace kestrune_desktop::sidecar
