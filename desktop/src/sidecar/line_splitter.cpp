/*
 * Serves lines out of a fixed buffer and refills it through the read function only when all of it
 * is used up, so one read can yield several lines and one line can span several reads.
 */
#include "sidecar/line_splitter.h"

#include <algorithm>
#include <string_view>

namespace kestrune_desktop::sidecar {

std::optional<kestrune::Result<std::string>> LineSplitter::next_line()
{
    if (m_finished) return std::nullopt;
    std::string line;
    for (;;) {
        if (m_begin == m_end) {
            auto got = m_read(std::span<char>(m_buffer));
            // Bytes gathered for an unfinished line are dropped with the error.
            if (!got) {
                m_finished = true;
                return kestrune::Result<std::string>(std::move(got).error());
            }
            if (*got == 0) {
                m_finished = true;
                if (line.empty()) return std::nullopt;
                return kestrune::Result<std::string>(std::move(line));
            }
            m_begin = 0;
            m_end = *got;
        }
        std::string_view buffered(m_buffer.data() + m_begin, m_end - m_begin);
        // A buffer of "10%\r20%\nab" gives "10%\r20%\n" as one line; "ab" then waits for the next
        // read.
        size_t cut = buffered.find('\n');
        if (cut == std::string_view::npos) cut = buffered.find('\r');
        if (cut != std::string_view::npos) {
            line.append(buffered.substr(0, cut + 1));
            m_begin += cut + 1;
            return kestrune::Result<std::string>(std::move(line));
        }
        line.append(buffered);
        m_begin = m_end;
    }
}

}  // namespace kestrune_desktop::sidecar
