#include "ipc/protocol/display_name.h"

namespace kestrune_delegate::ipc {
namespace {

// The code points of Unicode's White_Space property.
bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point starting at `text[i]`, advancing `i`; texts here are valid UTF-8 already, and
// a stray byte counts as a character of its own.
char32_t next_code_point(std::string_view text, std::size_t& i)
{
    const auto lead = static_cast<unsigned char>(text[i++]);
    int continuation = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    char32_t code_point = continuation == 0 ? lead : lead & (0x3F >> continuation);
    for (; continuation > 0 && i < text.size(); --continuation) {
        code_point = (code_point << 6) | (static_cast<unsigned char>(text[i++]) & 0x3F);
    }
    return code_point;
}

}  // namespace

std::string display_name_or_fallback(std::string_view name)
{
    for (std::size_t i = 0; i < name.size();) {
        if (!is_white_space(next_code_point(name, i))) return std::string(name);
    }
    return std::string(untitled_publication);
}

}  // namespace kestrune_delegate::ipc
