/*
 * Tests the rules that decide what the page may do, along with the fixed data of the program.
 * refusal judges a command by its name, window and page origin against the grant table, while
 * origin_of, navigation_allowed, download_allowed and opens_with_desktop_handler judge addresses
 * by their text. The rest checks the window and icon values that build_app_context puts together
 * and which tray event shows the window. Nearly all of it runs on tables of cases, with near
 * misses beside the accepted values.
 */
#include "manifest/app_manifest.h"
#include "manifest/page_security.h"
#include "shell/tray_events.h"

#include <gtest/gtest.h>

namespace kestrune_desktop::manifest {
namespace {

TEST(CommandGrants, OwnCommandsPassFromTheOwnPageFacilityCommandsNeedAGrant)
{
    CommandGrantTable table = shipped_command_grants();
    struct Case {
        const char* name;
        const char* window;
        PageOrigin origin;
        bool allowed;
    };
    // Names without a colon are the program's own commands and pass from the local page even when
    // unknown. Names with a colon need a grant that fits both window and origin: process:open
    // passes for "main" from the local page, and fails once either differs. process:spawn shows
    // that a grant covers one command, not its whole prefix.
    const Case cases[] = {
        {"show_notification", "main", PageOrigin::Local, true},
        {"show_notifications", "main", PageOrigin::Local, true},  // reaches the dispatcher, which does not know it
        {"show_notification", "main", PageOrigin::Remote, false},
        {"process:open", "main", PageOrigin::Local, true},
        {"process:open", "other", PageOrigin::Local, false},
        {"process:open", "main", PageOrigin::Remote, false},
        {"process:spawn", "main", PageOrigin::Local, false},
        {"notification:is_permission_granted", "main", PageOrigin::Local, false},
        {"notification:notify", "main", PageOrigin::Local, false},
        {"window:title", "main", PageOrigin::Local, false},
        {"window:set_title", "main", PageOrigin::Local, false},
    };
    for (const Case& c : cases) {
        // An empty result means the command may run; otherwise it holds the text of the refusal.
        // The window name fills two fields of the request, so the two never differ in these cases.
        auto refused = refusal(table, {c.name, c.window, c.window, c.origin});
        EXPECT_EQ(!refused, c.allowed) << c.name << " from " << c.window;
        if (refused) {
            EXPECT_EQ(*refused, std::string("Command ") + c.name + " not allowed by ACL");
        }
    }
}

TEST(CommandGrants, DeniedCommandsAndDeclaredOwnPermissionsRefuse)
{
    CommandGrantTable table = shipped_command_grants();
    // The table still grants process:open, so this shows that a denial outweighs a grant, even
    // with an empty entry.
    table.denied["process:open"] = {};
    EXPECT_TRUE(refusal(table, {"process:open", "main", "main", PageOrigin::Local}));
    // Once permissions are declared for the program's own commands, these need a grant as well,
    // and the shipped table has none for show_notification.
    table.own_command_permissions_declared = true;
    EXPECT_TRUE(refusal(table, {"show_notification", "main", "main", PageOrigin::Local}));
}

TEST(PageSecurity, OnlyTheEmbeddedPageIsLocalAndNavigable)
{
    struct Case {
        const char* uri;
        bool local;
    };
    // The host must match as a whole: "localhost.evil" begins with the right text but is another
    // host.
    const Case cases[] = {
        {"kestrune://localhost/index.html", true},
        {"kestrune://localhost", true},
        {"kestrune://localhost/?x", true},
        {"kestrune://localhost.evil/index.html", false},
        {"kestrune://other/index.html", false},
        {"https://example.org/", false},
        {"about:blank", false},
        {"file:///etc/passwd", false},
        {"", false},
    };
    for (const Case& c : cases) {
        // Both functions must agree in each case, so a page that can be navigated to is also one
        // that counts as local.
        EXPECT_EQ(origin_of(c.uri) == PageOrigin::Local, c.local) << c.uri;
        EXPECT_EQ(navigation_allowed(c.uri), c.local) << c.uri;
    }
}

TEST(PageSecurity, OnlyThePagesOwnBlobsAndDataAddressesDownload)
{
    struct Case {
        const char* uri;
        bool downloads;
    };
    // A blob address is judged by the origin after "blob:", by the same whole-host rule, so
    // "blob:null/..." with its opaque origin is refused. Schemes compare without regard to letter
    // case. The page's own files are no downloads, although they may be navigated to.
    const Case cases[] = {
        {"blob:kestrune://localhost/3f0c2a1e-8d4b-4c39-9a55-0c7b1d2e4f60", true},
        {"BLOB:kestrune://localhost/3f0c2a1e", true},
        {"data:text/plain;charset=utf-8,secret", true},
        {"DATA:text/plain,x", true},
        {"blob:https://example.org/3f0c2a1e", false},
        {"blob:kestrune://localhost.evil/3f0c2a1e", false},
        {"blob:null/3f0c2a1e", false},
        {"kestrune://localhost/index.html", false},
        {"https://example.org/file.txt", false},
        {"file:///etc/passwd", false},
        {"blob:", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(download_allowed(c.uri), c.downloads) << c.uri;
}

TEST(PageSecurity, OnlyWebAndMailAddressesOpenOutside)
{
    struct Case {
        const char* address;
        bool opens;
    };
    const Case cases[] = {
        {"https://example.org/post?id=1", true},
        {"http://example.org/", true},
        {"HTTPS://EXAMPLE.ORG/", true},
        {"mailto:someone@example.org", true},
        {"tel:+123456", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"steam://run/1", false},
        {"https://", false},
        {"https://example.org/a b", false},
        {"https://example.org/\n", false},
    };
    for (const Case& c : cases) EXPECT_EQ(opens_with_desktop_handler(c.address), c.opens) << c.address;
}

TEST(AppManifest, DescribesTheOneWindowAndTheIcon)
{
    // An empty asset table is enough, as the checks below read the manifest and not the page.
    AppContext context = build_app_context(assets::PageAssetTable({}));
    EXPECT_EQ(context.manifest.product_name, "Kestrune");
    EXPECT_EQ(context.manifest.version_text, "0.1.0");
    EXPECT_EQ(context.manifest.identifier, "com.kestrune.desktop");
    EXPECT_EQ(context.manifest.main_window.label, "main");
    EXPECT_EQ(context.manifest.main_window.title, "Kestrune");
    EXPECT_EQ(context.manifest.main_window.width, 1200.0);
    EXPECT_EQ(context.manifest.main_window.height, 800.0);
    const auto& icon = context.manifest.default_icon.rgba;
    // Stops the test on a wrong size, because the loop reads four bytes for each pixel.
    ASSERT_EQ(icon.size(), icon_bytes);
    bool any_opaque = false;
    // The fourth byte of a pixel is its alpha. Where it is 0 the colour bytes must be 0 too;
    // combined with "or", they give 0 only if all three are.
    for (size_t i = 0; i < icon.size(); i += 4) {
        if (icon[i + 3] == 0) {
            EXPECT_EQ(icon[i] | icon[i + 1] | icon[i + 2], 0) << "pixel " << i / 4;
        }
        // At least one pixel must be fully opaque, since a wholly transparent icon would pass the
        // check above.
        any_opaque = any_opaque || icon[i + 3] == 255;
    }
    EXPECT_TRUE(any_opaque);
}

TEST(TrayEvents, OnlyTheLeftButtonReleaseShowsTheWindow)
{
    using namespace shell;
    // A click is reported as a press and a release; reacting to the release alone shows the window
    // once for each click.
    EXPECT_TRUE(tray_event_shows_window({TrayEventKind::Click, MouseButton::Left, ButtonState::Up}));
    EXPECT_FALSE(tray_event_shows_window({TrayEventKind::Click, MouseButton::Left, ButtonState::Down}));
    EXPECT_FALSE(tray_event_shows_window({TrayEventKind::Click, MouseButton::Right, ButtonState::Up}));
    EXPECT_FALSE(tray_event_shows_window({TrayEventKind::Click, MouseButton::Middle, ButtonState::Up}));
    for (auto kind : {TrayEventKind::DoubleClick, TrayEventKind::Enter, TrayEventKind::Move, TrayEventKind::Leave})
        EXPECT_FALSE(tray_event_shows_window({kind, MouseButton::Left, ButtonState::Up}));
}

}  // namespace
}  // namespace kestrune_desktop::manifest
