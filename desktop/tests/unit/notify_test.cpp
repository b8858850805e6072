/*
 * Tests the path of a notification command from its JSON arguments to the notifier. run parses the
 * arguments and calls dispatch_command, and a RecordingNotifier takes the place of the session
 * bus, keeping what it is handed and failing on demand. The answer has two levels: no value for an
 * unknown command, otherwise a result holding the JSON answer or an error. escape_markup is tested
 * apart, as a plain text function.
 */
#include "notify/notification_command.h"
#include "notify/session_bus_notifier.h"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

namespace kestrune_desktop::notify {
namespace {

class RecordingNotifier final : public Notifier {
public:
    kestrune::Result<void> show(const NotificationRequest& request) override
    {
        // The request is recorded before the failure is decided, so a refused hand-over still
        // counts as an attempt.
        shown.push_back(request);
        if (fail) return kestrune::Error("the notification service is gone");
        return {};
    }
    std::vector<NotificationRequest> shown;
    bool fail = false;
};

// The arguments must be a JSON object, as as_object throws on other kinds. The name "kestrune"
// passed here ends up as both the app name and the icon of the request.
std::optional<CommandAnswer> run(std::string_view name, const char* args_json, Notifier& notifier)
{
    return dispatch_command(name, boost::json::parse(args_json).as_object(), "kestrune", notifier);
}

TEST(ShowNotification, ChecksItsArgumentsTitleFirst)
{
    struct Case {
        const char* args;
        const char* error;
    };
    // With both arguments missing, the error speaks of the title alone. A null body counts as the
    // wrong kind, not as a missing key.
    const Case cases[] = {
        {R"({"body":"b"})", "invalid argument `title` of command `show_notification`: missing required key `title`"},
        {R"({})", "invalid argument `title` of command `show_notification`: missing required key `title`"},
        {R"({"title":5,"body":"b"})",
         "invalid argument `title` of command `show_notification`: expected a string, found int64"},
        {R"({"title":"t"})", "invalid argument `body` of command `show_notification`: missing required key `body`"},
        {R"({"title":"t","body":null})",
         "invalid argument `body` of command `show_notification`: expected a string, found null"},
    };
    for (const Case& c : cases) {
        RecordingNotifier notifier;
        auto answer = run("show_notification", c.args, notifier);
        ASSERT_TRUE(answer) << c.args;
        // The command is known, so the outer value is there, while the inner result carries the
        // error.
        ASSERT_FALSE(*answer) << c.args;
        EXPECT_EQ(answer->error().message(), c.error) << c.args;
        EXPECT_TRUE(notifier.shown.empty()) << c.args;
    }
}

TEST(ShowNotification, HandsTheTextsOverUnchangedAndAnswersNull)
{
    RecordingNotifier notifier;
    // An empty title is a valid string and an unknown key is ignored, so this call succeeds.
    auto answer = run("show_notification", R"({"title":"","body":"x","extra":true})", notifier);
    ASSERT_TRUE(answer && *answer);
    EXPECT_TRUE((*answer)->is_null());
    ASSERT_EQ(notifier.shown.size(), 1u);
    EXPECT_EQ(notifier.shown[0].app_name, "kestrune");
    EXPECT_EQ(notifier.shown[0].icon, "kestrune");
    EXPECT_EQ(notifier.shown[0].summary, "");
    EXPECT_EQ(notifier.shown[0].body, "x");
    run("show_notification", R"({"title":"","body":"x"})", notifier);
    EXPECT_EQ(notifier.shown.size(), 2u);  // no de-duplication
}

TEST(ShowNotification, AFailedHandOverFailsTheCallWithItsText)
{
    RecordingNotifier notifier;
    notifier.fail = true;
    auto answer = run("show_notification", R"({"title":"t","body":"b"})", notifier);
    ASSERT_TRUE(answer);
    ASSERT_FALSE(*answer);
    EXPECT_EQ(answer->error().message(), "the notification service is gone");
}

TEST(DispatchCommand, KnowsOnlyTheExactName)
{
    RecordingNotifier notifier;
    // Letter case, a trailing blank and a hyphen each make a different name; the valid arguments
    // ensure that the name is the sole reason for the refusal.
    for (const char* name : {"Show_notification", "show_notification ", "show-notification", ""})
        EXPECT_FALSE(run(name, R"({"title":"t","body":"b"})", notifier)) << name;
    EXPECT_TRUE(notifier.shown.empty());
}

TEST(EscapeMarkup, EscapesTheThreeMarkupCharacters)
{
    EXPECT_EQ(escape_markup("Post <b>one</b> & \"more\""), "Post &lt;b&gt;one&lt;/b&gt; &amp; \"more\"");
    // Text that is already escaped is escaped again, so the receiver shows exactly what was passed
    // in; escaping twice by mistake would therefore be visible.
    EXPECT_EQ(escape_markup("&amp;"), "&amp;amp;");
    EXPECT_EQ(escape_markup(""), "");
}

}  // namespace
}  // namespace kestrune_desktop::notify
