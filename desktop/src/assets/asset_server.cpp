/*
 * Turns a request address into a response with a body, a content type and an origin header.
 * serve_asset drives it: the address becomes a path, the path a list of keys, and the first key
 * whose stored stream is found and decompresses supplies the body. The content type is then worked
 * out from those decompressed bytes and the requested path. The functions share no mutable state;
 * the table is passed in and only read.
 */
#include "assets/asset_server.h"

#include "console/console.h"

#include <kestrune/hex.h>

#include <brotli/decode.h>
#include <glib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace kestrune_desktop::assets {
namespace {

// A "%" not followed by two hex digits is kept as it stands, so "100%" and "%zz" pass through
// unchanged, while "%41" gives 4 * 16 + 1 = 65, "A". The result is raw bytes and may be invalid
// UTF-8, which requested_path repairs afterwards.
std::string percent_decode(std::string_view text)
{
    std::string bytes;
    bytes.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            int high = kestrune::hex::digit_value(text[i + 1]);
            int low = kestrune::hex::digit_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                bytes.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        bytes.push_back(text[i]);
    }
    return bytes;
}

bool starts_with_bytes(std::string_view body, std::string_view prefix)
{
    return body.substr(0, prefix.size()) == prefix;
}

// Compares without regard to case and needs one byte after the tag name, a blank or ">", so that a
// short pattern does not match a longer word: "<br>" fails "<B" because "r" follows, then matches
// "<BR". A comment opener may be followed by any byte, but a body that ends right after the
// pattern does not count.
bool is_html_markup(std::string_view body)
{
    size_t start = body.find_first_not_of("\t\n\f\r ");
    if (start == std::string_view::npos) return false;
    body.remove_prefix(start);
    static constexpr std::array<std::string_view, 17> patterns{
        "<!DOCTYPE HTML", "<HTML",  "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE", "<A",
        "<STYLE",         "<TITLE", "<B",    "<BODY",   "<BR",     "<P",  "<!--"};
    for (std::string_view pattern : patterns) {
        if (body.size() <= pattern.size()) continue;
        bool same = std::equal(pattern.begin(), pattern.end(), body.begin(), [](char want, char got) {
            return want == std::toupper(static_cast<unsigned char>(got));
        });
        char after = body[pattern.size()];
        if (same && (after == ' ' || after == '>' || pattern == "<!--")) return true;
    }
    return false;
}

}  // namespace

// Scans in table order, so the first of two equal keys wins. The pointer refers to the array
// behind the table's span and is valid only as long as that array.
const PageAsset* PageAssetTable::find(std::string_view key) const
{
    for (const PageAsset& entry : m_entries)
        if (entry.key == key) return &entry;
    return nullptr;
}

std::string requested_path(std::string_view uri)
{
    // The cut comes before decoding, so an escaped "%3F" stays part of the path instead of
    // starting a query. With neither mark present, find_first_of gives npos and the whole address
    // is kept.
    uri = uri.substr(0, uri.find_first_of("?#"));
    std::string_view path;
    if (uri.starts_with(asset_origin)) path = uri.substr(asset_origin.size());
    if (path.ends_with('/')) path.remove_suffix(1);
    std::string decoded = console::utf8_lossy(percent_decode(path));
    if (decoded.empty()) return "index.html";
    if (decoded.front() == '/') decoded.erase(0, 1);
    return decoded;
}

std::vector<std::string> candidate_keys(std::string_view path)
{
    std::string base(path);
    // For "about" the keys are "/about", "/about.html", "/about/index.html" and "/index.html".
    // serve_asset pairs this order with its own fallback names, so the two lists must change
    // together.
    std::vector<std::string> keys{base, base + ".html", base + "/index.html", "index.html"};
    for (auto& key : keys)
        if (!key.starts_with('/')) key.insert(0, "/");
    return keys;
}

std::string sniff_content_type(std::string_view body)
{
    using namespace std::string_view_literals;
    struct Signature {
        std::string_view prefix;
        const char* type;
    };
    // The sv suffix keeps the zero bytes inside a prefix; a plain C string would end at the first
    // one. The wasm prefix is split in two literals because "a" is a hex digit and would be read
    // as part of the "\x00" escape.
    static constexpr std::array<Signature, 16> signatures{{
        {"\x89PNG\r\n\x1a\n"sv, "image/png"},
        {"GIF87a"sv, "image/gif"},
        {"GIF89a"sv, "image/gif"},
        {"\xFF\xD8\xFF"sv, "image/jpeg"},
        {"BM"sv, "image/bmp"},
        {"\x00\x00\x01\x00"sv, "image/x-icon"},
        {"%PDF-"sv, "application/pdf"},
        {"%!PS-Adobe-"sv, "application/postscript"},
        {"OggS\x00"sv, "application/ogg"},
        {"ID3"sv, "audio/mpeg"},
        {"\x1A\x45\xDF\xA3"sv, "video/webm"},
        {"PK\x03\x04"sv, "application/zip"},
        {"\x1F\x8B\x08"sv, "application/gzip"},
        {"\x00"
         "asm"sv,
         "application/wasm"},
        {"<?xml"sv, "text/xml"},
        {"#!"sv, "text/x-shellscript"},
    }};
    for (const Signature& signature : signatures)
        if (starts_with_bytes(body, signature.prefix)) return signature.type;
    // RIFF is a container whose real format is named in bytes 8 to 11, hence the minimum of 12
    // bytes. Other RIFF content falls through to the later tests.
    if (starts_with_bytes(body, "RIFF") && body.size() >= 12) {
        if (body.substr(8, 4) == "WEBP") return "image/webp";
        if (body.substr(8, 4) == "WAVE") return "audio/wav";
    }
    if (body.size() >= 12 && body.substr(4, 4) == "ftyp") return "video/mp4";
    if (is_html_markup(body)) return "text/html";
    return "text/plain";
}

std::string content_type_by_extension(std::string_view path)
{
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 15> types{{
        {"js", "text/javascript"},
        {"mjs", "text/javascript"},
        {"css", "text/css"},
        {"less", "text/css"},
        {"sass", "text/css"},
        {"styl", "text/css"},
        {"html", "text/html"},
        {"json", "application/json"},
        {"jsonld", "application/ld+json"},
        {"csv", "text/csv"},
        {"txt", "text/plain"},
        {"svg", "image/svg+xml"},
        {"ico", "image/vnd.microsoft.icon"},
        {"mp4", "video/mp4"},
        {"rtf", "application/rtf"},
    }};
    size_t dot = path.rfind('.');
    // The extension is matched case-sensitively and runs to the end of the path, so "a.b/c" has
    // the extension "b/c" and ends up as text/html.
    if (dot == std::string_view::npos) return "text/html";
    std::string_view extension = path.substr(dot + 1);
    if (extension == "bin") return "application/octet-stream";
    for (const auto& [known, type] : types)
        if (known == extension) return std::string(type);
    return "text/html";
}

std::string content_type_for(std::string_view path, std::string_view body)
{
    // An SVG file that opens with "<?xml" would be sniffed as text/xml, so its extension decides
    // instead. For other paths "text/plain" means that nothing was recognised, and a script or
    // style sheet then gets its type from its extension.
    if (!path.ends_with(".svg")) {
        std::string sniffed = sniff_content_type(body);
        if (sniffed != "text/plain") return sniffed;
    }
    return content_type_by_extension(path);
}

kestrune::Result<std::string> brotli_decompress(std::span<const unsigned char> stream)
{
    BrotliDecoderState* decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!decoder) return kestrune::Error("cannot create a brotli decoder");
    std::string output;
    std::array<uint8_t, 65536> chunk;
    const uint8_t* next_in = stream.data();
    size_t available_in = stream.size();
    BrotliDecoderResult result;
    // The whole input is offered at once, so only a full output buffer calls for another round.
    // Each round starts again at the front of the chunk and appends just the bytes written; 100000
    // bytes of output need at least two rounds.
    do {
        uint8_t* next_out = chunk.data();
        size_t available_out = chunk.size();
        result = BrotliDecoderDecompressStream(decoder, &available_in, &next_in, &available_out, &next_out, nullptr);
        output.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - available_out);
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    // Success alone is not enough: input left over is an error too, and an empty input counts as
    // truncated. The error code is read from the decoder, so the message must be built before the
    // decoder is destroyed.
    std::string failure;
    if (result == BROTLI_DECODER_RESULT_ERROR)
        failure = BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder));
    else if (result != BROTLI_DECODER_RESULT_SUCCESS)
        failure = "truncated brotli stream";
    else if (available_in != 0)
        failure = "bytes after the end of the brotli stream";
    BrotliDecoderDestroyInstance(decoder);
    if (!failure.empty()) return kestrune::Error(failure);
    return output;
}

AssetResponse serve_asset(const PageAssetTable& table, std::string_view uri)
{
    std::string path = requested_path(uri);
    std::vector<std::string> keys = candidate_keys(path);
    const std::array<std::string, 3> fallbacks{path + ".html", path + "/index.html", "index.html"};
    for (size_t i = 0; i < keys.size(); ++i) {
        // Key 0 is the path itself and has no fallback name, so key i is logged as fallbacks[i -
        // 1].
        if (i > 0) g_debug("Asset `%s` not found; fallback to %s", path.c_str(), fallbacks[i - 1].c_str());
        const PageAsset* entry = table.find(keys[i]);
        if (!entry) continue;
        auto body = brotli_decompress(entry->compressed);
        // A stream that fails to decompress is treated like a missing key, and the next candidate
        // is tried.
        if (!body) continue;
        AssetResponse response;
        // The type must be computed before the body is moved out on the next line. It uses the
        // requested path, not the key that matched: "about" served from "/about.html" has no dot
        // and falls back to text/html if sniffing finds nothing.
        response.content_type = content_type_for(path, *body);
        response.body = std::move(*body);
        response.headers.emplace_back("Access-Control-Allow-Origin", std::string(asset_origin));
        return response;
    }
    AssetResponse missing;
    missing.status = 500;
    missing.content_type = "text/plain";
    missing.body = "asset not found: " + path;
    return missing;
}

}  // namespace kestrune_desktop::assets
