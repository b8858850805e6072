/*
 * Tests the way from a page address to an answered asset: requested_path turns a URI into a path,
 * candidate_keys lists the table keys to try for it, and content_type_for picks a type from the
 * body and the path. The ServeAsset fixture then runs serve_asset as a whole on a small table
 * whose brotli streams are made at run time, so the answers can be compared with the plain texts.
 * The last test takes the table embedded in the program and checks that its entries decompress and
 * that the page and logo are there.
 */
#include "assets/asset_server.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrune_desktop::assets {
namespace {

TEST(RequestedPath, CutsQueryOriginSlashAndDecodes)
{
    struct Case {
        const char* uri;
        const char* path;
    };
    // A foreign host or scheme gives the index page, not an error. %61 decodes to "a", malformed
    // escapes such as %ZZ and a cut-off %4 stay as written, and %FF decodes to a byte that is not
    // UTF-8, so it becomes U+FFFD. One leading slash is cut, which is why "//double" keeps its
    // second one.
    const Case cases[] = {
        {"kestrune://localhost/index.html", "index.html"},
        {"kestrune://localhost/", "index.html"},
        {"kestrune://localhost", "index.html"},
        {"kestrune://localhost/index.html?tab=feed#top", "index.html"},
        {"kestrune://localhost/assets/index.css/", "assets/index.css"},
        {"kestrune://localhost/%61ssets/a.css", "assets/a.css"},
        {"kestrune://localhost/bad%ZZ%4", "bad%ZZ%4"},
        {"kestrune://localhost/%FF", "\xEF\xBF\xBD"},
        {"kestrune://otherhost/logo.png", "index.html"},
        {"https://example.org/logo.png", "index.html"},
        {"kestrune://localhost//double", "/double"},
    };
    for (const Case& c : cases) EXPECT_EQ(requested_path(c.uri), c.path) << c.uri;
}

TEST(CandidateKeys, TryThePathThenHtmlThenIndex)
{
    EXPECT_EQ(candidate_keys("settings"),
              (std::vector<std::string>{"/settings", "/settings.html", "/settings/index.html", "/index.html"}));
    // A path that still has a leading slash gets no second one, so "/double" and "double" lead to
    // the same keys.
    EXPECT_EQ(candidate_keys("/double"),
              (std::vector<std::string>{"/double", "/double.html", "/double/index.html", "/index.html"}));
}

TEST(ContentType, SniffsFirstThenGoesByExtension)
{
    struct Case {
        const char* path;
        std::string body;
        const char* type;
    };
    // The body wins where it is recognisable: "missing.js" holding a page is text/html, with
    // leading blanks and letter case ignored. Where it is not, the extension decides, and an
    // unknown or absent extension falls back to text/html. An XML prolog alone does not settle the
    // type, since x.svg stays image/svg+xml while feed.xml is text/xml.
    const Case cases[] = {
        {"logo.png", std::string("\x89PNG\r\n\x1a\n....", 12), "image/png"},
        {"index.html", "<!doctype html>\n<html lang=\"en\">", "text/html"},
        {"missing.js", "  <!DOCTYPE html><html>", "text/html"},
        {"page", "<div>hi</div>", "text/html"},
        {"assets/index.js", "(function(){})()", "text/javascript"},
        {"a.mjs", "export {}", "text/javascript"},
        {"assets/index.css", ":root{}", "text/css"},
        {"x.json", "{}", "application/json"},
        {"x.jsonld", "{}", "application/ld+json"},
        {"x.csv", "a,b", "text/csv"},
        {"x.txt", "plain", "text/plain"},
        {"x.svg", "<?xml version='1.0'?><svg/>", "image/svg+xml"},
        {"x.ico", "text", "image/vnd.microsoft.icon"},
        {"x.mp4", "text", "video/mp4"},
        {"x.rtf", "text", "application/rtf"},
        {"x.bin", "text", "application/octet-stream"},
        {"x.unknown", "text", "text/html"},
        {"noextension", "text", "text/html"},
        {"feed.xml", "<?xml version='1.0'?>", "text/xml"},
        {"a.gif", "GIF89a....", "image/gif"},
    };
    for (const Case& c : cases) EXPECT_EQ(content_type_for(c.path, c.body), c.type) << c.path;
}

// Makes a stream as the asset table holds it, so the fixture needs no stored binary data.
std::vector<unsigned char> compress(const std::string& plain)
{
    std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(plain.size()) + 16);
    size_t size = out.size();
    // Size goes in as the room in the buffer and comes back as the bytes written, hence the resize
    // afterwards.
    BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, plain.size(), reinterpret_cast<const uint8_t*>(plain.data()),
                          &size, out.data());
    out.resize(size);
    return out;
}

class ServeAsset : public ::testing::Test {
protected:
    // Members are initialised in the order they are declared, so the texts must stay before their
    // streams, the streams before m_entries, and m_entries before m_table.
    const std::string m_index = "<!doctype html>\n<html><body><div id=\"root\"></div></body></html>\n";
    const std::string m_css = ":root{color:#0a0a0d}\n";
    std::vector<unsigned char> m_index_stream = compress(m_index);
    std::vector<unsigned char> m_css_stream = compress(m_css);
    std::vector<unsigned char> m_broken{0x1b, 0x03, 0x00};
    std::vector<PageAsset> m_entries{
        {"/index.html", m_index_stream}, {"/assets/index-BeN1aBEP.css", m_css_stream}, {"/broken.js", m_broken}};
    PageAssetTable m_table{m_entries};
};

TEST_F(ServeAsset, AnswersFilesWithTheirTypeAndTheOriginHeader)
{
    struct Case {
        const char* uri;
        const std::string* body;
        const char* type;
    };
    // The expected body is a pointer to the plain text, so a match also proves the stream was
    // decompressed. Unknown paths are answered with the index page and status 200, and their type
    // follows the page sent, not the extension asked for: missing.js gives text/html.
    const Case cases[] = {
        {"kestrune://localhost/index.html", &m_index, "text/html"},
        {"kestrune://localhost/", &m_index, "text/html"},
        {"kestrune://localhost/assets/index-BeN1aBEP.css", &m_css, "text/css"},
        {"kestrune://localhost/assets/index-BeN1aBEP.css/", &m_css, "text/css"},
        {"kestrune://localhost/%61ssets/index-BeN1aBEP.css", &m_css, "text/css"},
        {"kestrune://localhost/missing.js", &m_index, "text/html"},
        {"kestrune://localhost/settings", &m_index, "text/html"},
        {"kestrune://localhost/broken.js", &m_index, "text/html"},  // undecodable stream: next candidate
    };
    for (const Case& c : cases) {
        AssetResponse response = serve_asset(m_table, c.uri);
        EXPECT_EQ(response.status, 200) << c.uri;
        EXPECT_EQ(response.body, *c.body) << c.uri;
        EXPECT_EQ(response.content_type, c.type) << c.uri;
        EXPECT_EQ(response.headers,
                  (decltype(response.headers){{"Access-Control-Allow-Origin", "kestrune://localhost"}}))
            << c.uri;
    }
}

TEST_F(ServeAsset, WithoutAnIndexPageAMissingFileIsA500)
{
    // Takes one entry from position 1, the stylesheet, so that even the last candidate,
    // /index.html, is absent.
    PageAssetTable only_css(std::span<const PageAsset>(m_entries).subspan(1, 1));
    AssetResponse response = serve_asset(only_css, "kestrune://localhost/nothing/here");
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(response.content_type, "text/plain");
    EXPECT_EQ(response.body, "asset not found: nothing/here");
}

TEST(EmbeddedPage, EveryFileIsOneIntactBrotliStreamAndTheIndexIsThere)
{
    PageAssetTable table = embedded_page_assets();
    ASSERT_NE(table.find("/index.html"), nullptr);
    ASSERT_NE(table.find("/logo.png"), nullptr);
    // Keys need the leading slash because the candidate keys carry one; an entry without it could
    // not be found by a request.
    for (const PageAsset& entry : table.entries()) {
        EXPECT_TRUE(entry.key.starts_with('/')) << entry.key;
        EXPECT_TRUE(brotli_decompress(entry.compressed)) << entry.key;
    }
    auto logo = serve_asset(table, "kestrune://localhost/logo.png");
    EXPECT_EQ(logo.content_type, "image/png");
    EXPECT_EQ(serve_asset(table, "kestrune://localhost/logo.png").body, logo.body);
}

}  // namespace
}  // namespace kestrune_desktop::assets
