// The field limits: the measure of a text as replies write it, the cut at a character
// boundary, fitting network records, and the refusals of the user's own fields.
#include "limits/field_limits.h"

#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>
#include <gtest/gtest.h>

#include <string>

namespace kestrune_delegate::limits {
namespace {

using namespace std::string_literals;

TEST(FieldLimits, TextsAreMeasuredAsTheRepliesWriteThem)
{
    // A text is measured by its length inside a JSON string, after escaping, so a quote counts two
    // and a control character may count six. The last entry needs the s suffix: as a plain literal
    // it would end at its zero byte and be empty.
    std::vector<std::string> texts = {"",
                                      "plain",
                                      "\"quoted\"",
                                      "back\\slash",
                                      "tab\tnew\nline\r",
                                      "\b\f",
                                      "\x01\x1f\x7f",
                                      "\xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80",
                                      "\0"s};
    // Adds each ASCII character as a text of its own, so a single character measured differently
    // from the serializer shows up by itself.
    for (int c = 0; c < 0x80; ++c) texts.push_back(std::string(1, static_cast<char>(c)));
    for (const auto& text : texts) {
        const auto written = boost::json::serialize(boost::json::string_view(text.data(), text.size()));
        const std::size_t size = written.size() - 2;  // the quotes
        // The serializer gives the exact size: with that limit the whole text fits, and with one
        // less something must be cut.
        EXPECT_EQ(fitting_start(text, size), text) << written;
        // The empty text has size 0, and size - 1 would wrap round to a huge limit that fits
        // everything.
        if (size > 0) {
            EXPECT_NE(fitting_start(text, size - 1), text) << written;
        }
    }
}

TEST(FieldLimits, CutsEndAfterAWholeCharacterWithinTheLimit)
{
    // For the pair of four-byte characters with limit 7, the first ends at 4 and the second would
    // end at 8, so only the first is kept and no part of the other.
    const struct {
        std::string text;
        std::size_t limit;
        std::string kept;
    } cases[] = {
        {"within", 6, "within"},
        {"beyond", 5, "beyon"},
        {"h\xc3\xa9llo", 2, "h"},  // the two bytes of é would make 3
        {"h\xc3\xa9llo", 3, "h\xc3\xa9"},
        {"\xf0\x9f\x98\x80\xf0\x9f\x98\x80", 7, "\xf0\x9f\x98\x80"},
        {"a\"b", 2, "a"},              // the quote takes two
        {"\x01\x01", 11, "\x01"},      // a control character takes six
        {"\xff\xffz", 2, "\xff\xff"},  // stray bytes count one each
        {"anything", 0, ""},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        // cut shortens the string in place while fitting_start returns the part that is kept; both
        // must stop at the same point, so each case runs through both.
        cut(text, c.limit);
        EXPECT_EQ(text, c.kept) << c.text << " within " << c.limit;
        EXPECT_EQ(fitting_start(c.text, c.limit), c.kept);
    }
}

// Free text from the network is shortened to its limit and the record is kept. A contract id is
// never shortened, since a cut id would no longer name the same contract; the whole record is
// refused instead.
TEST(FieldLimits, NetworkRecordsAreCutOrLeftOut)
{
    kestrune_types::PostMetadataHeader header;
    header.title = std::string(title_bytes + 1, 't');
    header.summary = std::string(summary_bytes, 's');
    header.post_contract_id = std::string(contract_id_bytes, 'C');
    // The title is one byte too long, the summary and the id exactly at their limits: the call
    // succeeds, and only the title changes.
    ASSERT_TRUE(fit(header));
    EXPECT_EQ(header.title, std::string(title_bytes, 't'));
    EXPECT_EQ(header.summary, std::string(summary_bytes, 's'));
    header.post_contract_id += 'C';
    EXPECT_FALSE(fit(header));

    kestrune_types::GlobalDirectoryEntry entry;
    entry.author_display_name = std::string(display_name_bytes * 4, 'n');
    entry.title = std::string(title_bytes * 4, 't');
    entry.summary = std::string(summary_bytes * 4, 's');
    // Only the upper bound of the id is checked here, so a short one passes.
    entry.post_contract_id = "Short";
    ASSERT_TRUE(fit(entry));
    EXPECT_EQ(entry.author_display_name.size(), display_name_bytes);
    EXPECT_EQ(entry.title.size(), title_bytes);
    EXPECT_EQ(entry.summary.size(), summary_bytes);
    entry.post_contract_id = std::string(contract_id_bytes + 1, 'C');
    EXPECT_FALSE(fit(entry));

    kestrune_types::PublisherProfile profile;
    profile.title = std::string(display_name_bytes + 1, 'n');
    profile.description = std::string(bio_bytes + 1, 'b');
    profile.avatar_freenet_key = std::string(contract_id_bytes, 'A');
    ASSERT_TRUE(fit(profile));
    EXPECT_EQ(profile.title.size(), display_name_bytes);
    EXPECT_EQ(profile.description.size(), bio_bytes);
    // The id was exactly at its limit of 44, so one more character gives the 45 that the message
    // reports.
    profile.avatar_freenet_key->push_back('A');
    const auto refused = fit(profile);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "avatar_freenet_key of 45 bytes names no contract: a contract id takes 44 "
              "characters at most");
}

TEST(FieldLimits, OwnFieldsBeyondTheirLimitsAreRefused)
{
    const std::string fine = "fine";
    // Each limit is inclusive: a field of exactly that size is accepted.
    EXPECT_TRUE(
        check_own_post(std::string(title_bytes, 't'), std::string(summary_bytes, 's'), std::string(body_bytes, 'm')));
    EXPECT_TRUE(check_own_profile(std::string(display_name_bytes, 'n'), std::string(bio_bytes, 'b')));
    EXPECT_TRUE(check_own_avatar(avatar_bytes));

    // The user's own fields are refused rather than cut, so nothing is lost without notice. Size
    // again means the escaped size: with a title limit of 1 KiB, 513 quotes take 1026 bytes and
    // are too long. For the 16 MiB body, 2796203 control characters take 16777218 bytes, two more
    // than fit.
    const struct {
        kestrune::Result<void> checked;
        std::string message;
    } cases[] = {
        {check_own_post(std::string(title_bytes + 1, 't'), fine, fine), "title is too long: 1 KiB at most"},
        {check_own_post(std::string(title_bytes / 2 + 1, '"'), fine, fine), "title is too long: 1 KiB at most"},
        {check_own_post(fine, std::string(summary_bytes + 1, 's'), fine), "summary is too long: 4 KiB at most"},
        {check_own_post(fine, fine, std::string(body_bytes + 1, 'm')), "markdown is too long: 16 MiB at most"},
        // A control character takes six bytes in a reply: a sixth of the limit and one more.
        {check_own_post(fine, fine, std::string(body_bytes / 6 + 1, '\x01')), "markdown is too long: 16 MiB at most"},
        {check_own_profile(std::string(display_name_bytes + 1, 'n'), fine),
         "display_name is too long: 256 bytes at most"},
        {check_own_profile(fine, std::string(bio_bytes + 1, 'b')), "bio is too long: 64 KiB at most"},
        {check_own_avatar(avatar_bytes + 1), "avatar image is too large: 8 MiB at most"},
    };
    for (const auto& c : cases) {
        // The expected message is printed on failure, because the loop would not otherwise show
        // which row failed.
        ASSERT_FALSE(c.checked) << c.message;
        EXPECT_EQ(c.checked.error().message(), c.message);
    }
}

}  // namespace
}  // namespace kestrune_delegate::limits
