// The order of the content index and of the directory, one element per post id, and the
// directory's 1000-entry cut.
#include "contracts/published_lists.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace kestrune_delegate::contracts {
namespace {

using kestrune_types::GlobalDirectoryEntry;
using kestrune_types::PostMetadataHeader;

// Builds small lists by hand, adds one element through add_header_to_index or
// add_entry_to_directory, and compares the resulting order. Posts are made from a number, a time
// and a title, and order_of turns the list back into number and title pairs, so an expected order
// reads as plain data. The index is kept oldest first and the directory newest first. In both, an
// element with a known post id takes the place of the old one, and the directory is cut after each
// addition that makes it too long.
kestrune_types::PostId id_of(unsigned n)
{
    kestrune_types::PostId id{};
    id[0] = static_cast<std::uint8_t>(n);
    id[1] = static_cast<std::uint8_t>(n >> 8);
    return id;
}

// Works for headers and directory entries alike, since both have these three fields. Nothing is
// signed here: the list functions order elements without needing a valid signature.
template <typename Element>
Element element(unsigned id, std::uint64_t published_at, std::string title = {})
{
    Element element;
    element.post_id = id_of(id);
    element.published_at = published_at;
    element.title = std::move(title);
    return element;
}

// (post id, title) in list order.
template <typename Element>
std::vector<std::pair<unsigned, std::string>> order_of(const std::vector<Element>& elements)
{
    std::vector<std::pair<unsigned, std::string>> order;
    // Reverses id_of: 5000 is stored as the bytes 0x88 and 0x13, and 0x88 | (0x13 << 8) gives 5000
    // again. Ids above 65535 would not survive the round trip.
    for (const auto& e : elements) order.emplace_back(e.post_id[0] | (e.post_id[1] << 8), e.title);
    return order;
}

using Order = std::vector<std::pair<unsigned, std::string>>;

// A replaced header moves to the place of its new time instead of keeping its old slot: post 1
// goes from time 10 to 30 and ends up behind post 2 at 20.
TEST(ContentIndexList, OldestFirstWithReplacementAndSequence)
{
    struct Case {
        const char* what;
        std::vector<PostMetadataHeader> before;
        PostMetadataHeader added;
        Order after;
    } cases[] = {
        {"first post", {}, element<PostMetadataHeader>(1, 10), {{1, ""}}},
        {"same second follows the older header",
         {element<PostMetadataHeader>(1, 10)},
         element<PostMetadataHeader>(2, 10),
         {{1, ""}, {2, ""}}},
        {"older time goes before",
         {element<PostMetadataHeader>(1, 10), element<PostMetadataHeader>(2, 30)},
         element<PostMetadataHeader>(3, 20),
         {{1, ""}, {3, ""}, {2, ""}}},
        {"same post id replaces",
         {element<PostMetadataHeader>(1, 10, "old"), element<PostMetadataHeader>(2, 20)},
         element<PostMetadataHeader>(1, 30, "new"),
         {{2, ""}, {1, "new"}}},
    };
    for (auto& c : cases) {
        ContentIndexState index;
        index.posts = c.before;
        index.last_sequence_num = 7;
        add_header_to_index(index, c.added);
        EXPECT_EQ(order_of(index.posts), c.after) << c.what;
        // The sequence number rises by one for each addition, a replacement included, even when
        // the number of posts stays the same.
        EXPECT_EQ(index.last_sequence_num, 8u) << c.what;
    }
}

// The last case replaces an entry by one with an older time (20 becomes 5). The added entry wins
// because it came later, not because its time is newer, and it sinks below post 2 at 10.
TEST(DirectoryList, NewestFirstWithReplacement)
{
    struct Case {
        const char* what;
        std::vector<GlobalDirectoryEntry> before;
        GlobalDirectoryEntry added;
        Order after;
    } cases[] = {
        {"same second follows the existing entry",
         {element<GlobalDirectoryEntry>(1, 10)},
         element<GlobalDirectoryEntry>(2, 10),
         {{1, ""}, {2, ""}}},
        {"newest goes first",
         {element<GlobalDirectoryEntry>(1, 20), element<GlobalDirectoryEntry>(2, 10)},
         element<GlobalDirectoryEntry>(3, 30),
         {{3, ""}, {1, ""}, {2, ""}}},
        {"same post id replaces",
         {element<GlobalDirectoryEntry>(1, 20, "old"), element<GlobalDirectoryEntry>(2, 10)},
         element<GlobalDirectoryEntry>(1, 5, "new"),
         {{2, ""}, {1, "new"}}},
    };
    for (auto& c : cases) {
        GlobalDirectoryState directory;
        directory.entries = c.before;
        add_entry_to_directory(directory, c.added);
        EXPECT_EQ(order_of(directory.entries), c.after) << c.what;
    }
}

// All three parts start from a copy of the same full directory, in which entry i has time 2000 -
// i, so position and id are equal.
TEST(DirectoryList, KeepsTheNewestThousand)
{
    GlobalDirectoryState full;
    for (unsigned i = 0; i < max_directory_entries; ++i) {
        full.entries.push_back(element<GlobalDirectoryEntry>(i, 2000 - i));  // 2000 down to 1001
    }

    GlobalDirectoryState with_newest = full;
    add_entry_to_directory(with_newest, element<GlobalDirectoryEntry>(5000, 3000));
    ASSERT_EQ(with_newest.entries.size(), max_directory_entries);
    EXPECT_EQ(with_newest.entries.front().post_id, id_of(5000));
    // The new entry makes 1001, and the cut removes id 999 with time 1001. Id 998 with time 1002
    // is then the last.
    EXPECT_EQ(with_newest.entries.back().post_id, id_of(998)) << "the oldest entry fell off";

    GlobalDirectoryState with_stale = full;
    add_entry_to_directory(with_stale, element<GlobalDirectoryEntry>(5000, 1));
    EXPECT_EQ(with_stale.entries, full.entries) << "an entry older than all others is cut off again";

    GlobalDirectoryState republished = full;
    add_entry_to_directory(republished, element<GlobalDirectoryEntry>(500, 1500, "again"));
    ASSERT_EQ(republished.entries.size(), max_directory_entries);
    // Entry 500 already had time 2000 - 500 = 1500, so its replacement lands in the same position.
    // The old copy leaves before the cut, so the size never calls for dropping id 999.
    EXPECT_EQ(republished.entries[500].title, "again");
    EXPECT_EQ(republished.entries.back().post_id, id_of(999)) << "a replacement pushes nothing out";
}

}  // namespace
}  // namespace kestrune_delegate::contracts
