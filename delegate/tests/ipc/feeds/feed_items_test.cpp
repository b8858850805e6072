// Feed items and the order of feeds with the archive merged in.
#include "ipc/feeds/feed_items.h"

#include "ipc/protocol/json_text.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <limits>

namespace kestrune_delegate::ipc {
namespace {

namespace json = boost::json;

// Checks that a feed item comes out the same whether it is built from an index header, an archived
// row or a directory entry, which is why this template fills the fields they share with equal
// values. Further tests hold an item to its size bound, fix the sort order, and merge live items
// with archived ones by contract id. The last two work on hand-made JSON objects, so they do not
// depend on the builders.
template <typename Post>
Post post()
{
    Post post;
    post.post_id.fill(0xAB);
    post.title = "T";
    post.summary = "S";
    post.post_contract_id = "C";
    post.published_at = 42;
    return post;
}

TEST(FeedItem, HasTheNineKeysInOrder)
{
    const auto header = post<kestrune_types::PostMetadataHeader>();
    kestrune_types::PublicKey author{};
    // Setting the last byte shows the byte order of the hex: 62 zeros, then "01".
    author[31] = 1;
    EXPECT_EQ(write_sorted(feed_item_json(header, author, "Name", std::nullopt, false)),
              R"({"author_avatar_freenet_key":null,"author_display_name":"Name","author_pubkey":")" +
                  std::string(62, '0') + R"(01","is_own":false,"post_contract_id":"C","post_id":")" +
                  std::string(32, 'a').replace(0, 32, "abababababababababababababababab") +
                  R"(","published_at":42,"summary":"S","title":"T"})");

    // An archived row carries its author and name itself, while a header gets them as arguments;
    // both ways must give the same text.
    auto cached = post<db::CachedRemotePost>();
    cached.author_pubkey = author;
    cached.author_display_name = "Archived name";
    json::object from_archive = cached_post_feed_item(cached, "Avatar", true);
    json::object expected = feed_item_json(header, author, "Archived name", "Avatar", true);
    EXPECT_EQ(write_sorted(from_archive), write_sorted(expected));

    auto entry = post<kestrune_types::GlobalDirectoryEntry>();
    entry.author_pubkey = author;
    entry.author_display_name = "Archived name";
    EXPECT_EQ(write_sorted(feed_item_json(entry, "Avatar", true)), write_sorted(expected));
}

// The bound a feed reply is named by: every field at its longest, and texts longer than their
// limits (an archive of an older version may hold them) cut to it.
TEST(FeedItem, TakesAtMostTheLargestItemsSize)
{
    db::CachedRemotePost longest;
    // The limits count bytes as JSON writes them: half as many quotes, each written as \", fill
    // the name's limit exactly.
    longest.author_display_name = std::string(limits::display_name_bytes / 2, '"');  // two bytes each in JSON
    longest.title = std::string(limits::title_bytes, 't');
    longest.summary = std::string(limits::summary_bytes / 6, '\x01') + "ssss";  // six bytes each, four left
    longest.post_contract_id = std::string(limits::contract_id_bytes, 'C');
    // -9223372036854775808 takes 20 characters, as does 18446744073709551615.
    longest.published_at = std::numeric_limits<std::int64_t>::min();
    const std::string avatar(limits::contract_id_bytes, 'A');
    EXPECT_EQ(write_sorted(cached_post_feed_item(longest, avatar, true)).size(), largest_feed_item_bytes - 1)
        << "the most negative time takes as many bytes as the largest one; true one less than false";

    // The longest values already fill their limits, so whatever is appended here has to be cut off
    // again, even a single character.
    db::CachedRemotePost overlong = longest;
    overlong.author_display_name += "n";
    overlong.title += std::string(100, 't');
    overlong.summary += "s";
    // An avatar id one byte too long becomes null instead of being cut, as a shortened id would no
    // longer be the same id.
    const auto item = cached_post_feed_item(overlong, std::string(limits::contract_id_bytes + 1, 'A'), false);
    EXPECT_EQ(item.at("author_display_name").as_string(), longest.author_display_name);
    EXPECT_EQ(item.at("title").as_string(), longest.title);
    EXPECT_EQ(item.at("summary").as_string(), longest.summary);
    EXPECT_TRUE(item.at("author_avatar_freenet_key").is_null()) << "no contract id is that long";
}

std::vector<std::string> titles(const json::array& items)
{
    std::vector<std::string> result;
    for (const auto& item : items) result.emplace_back(item.at("title").as_string());
    return result;
}

TEST(FeedOrder, NewestFirstStablyWithOddTimesAsZero)
{
    json::array items = json::parse(R"([
        {"title":"a","published_at":5},
        {"title":"negative","published_at":-3},
        {"title":"b","published_at":9},
        {"title":"text","published_at":"9"},
        {"title":"c","published_at":5},
        {"title":"missing"},
        {"title":"fraction","published_at":7.5},
        {"title":"zero","published_at":0},
        {"title":"huge","published_at":18446744073709551615}
    ])")
                            .as_array();
    // "a" and "c" tie at 5 and keep their input order. So do the five that count as zero:
    // negative, text, missing, fraction and zero itself. The huge value exceeds the signed 64-bit
    // range and must still come first.
    sort_feed_items_desc(items);
    EXPECT_EQ(titles(items),
              (std::vector<std::string>{"huge", "b", "a", "c", "negative", "text", "missing", "fraction", "zero"}));
}

json::object item(std::string title, std::string contract, std::int64_t published_at)
{
    return {{"title", title}, {"post_contract_id", contract}, {"published_at", published_at}};
}

TEST(FeedCollector, ArchiveFillsInWhatTheLiveStepDidNotSee)
{
    FeedCollector feed;
    // Live items go in oldest first, so the expected order has to come from the sort.
    feed.add_live(item("live old", "C1", 10));
    feed.add_live(item("live new", "C2", 30));
    const std::vector<json::object> archive = {
        item("archived copy of live new", "C2", 30), item("removed from the index", "C3", 30),
        item("archived copy of live old", "C1", 10), item("archived only", "C4", 20)};
    for (const auto& archived : archive) {
        // The caller asks seen() before adding, which leaves out the archived copies of C1 and C2.
        if (!feed.seen(archived.at("post_contract_id").as_string())) feed.add_archived(archived);
    }
    // At time 30 the live item precedes the archived one, which was added after it; then come 20
    // and 10.
    EXPECT_EQ(titles(feed.take_sorted()),
              (std::vector<std::string>{"live new", "removed from the index", "archived only", "live old"}));
}

}  // namespace
}  // namespace kestrune_delegate::ipc
