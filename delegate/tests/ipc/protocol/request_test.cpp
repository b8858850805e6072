/*
 * Checks how request text becomes an envelope, an id with one of the operations, and how replies
 * are written back as JSON. Nearly all tests go through parse_envelope, and the tables of bad
 * input read its error through refusal(). Beside the fields and their types, they pin the limits
 * on id length, nesting and memory, the last by passing a counting memory resource. The final test
 * covers the other direction, the order of keys and the escaping in replies.
 */
#include "ipc/protocol/catalogue.h"
#include "ipc/protocol/json_text.h"
#include "ipc/protocol/request.h"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <cstddef>
#include <memory_resource>
#include <new>
#include <string>

namespace {

using namespace kestrune_delegate::ipc;
namespace json = boost::json;

// Wraps the inner text in that many arrays: nested(2, "0") gives [[0]].
std::string nested(std::size_t depth, const std::string& inner)
{
    return std::string(depth, '[') + inner + std::string(depth, ']');
}

// Text that is accepted yields "(accepted)" instead of a message, so a table row that wrongly
// parses fails its comparison without reading an error that is not there.
std::string refusal(std::string_view text)
{
    auto envelope = parse_envelope(text);
    return envelope ? std::string("(accepted)") : envelope.error().message();
}

// The names stand in index order, from unlock at 0 to get_network_status at 15, and the refusal of
// an unknown name must list them in just this order.
const std::string all_operations =
    "`unlock`, `lock_status`, `list_posts`, `get_post`, `publish_post`, `get_profile`, `update_profile`, "
    "`follow_publisher`, `unfollow_publisher`, `list_followed_publishers`, `get_following_feed`, "
    "`get_latest_feed`, `get_publisher_profile`, `get_remote_post`, `get_remote_avatar`, `get_network_status`";

TEST(RequestReader, ReadsEachOperationByNameOrIndex)
{
    // A field the operation has no use for, here the passphrase, does not make the request fail.
    auto by_name = parse_envelope(R"({"id":"7","op":"lock_status","passphrase":"ignored"})");
    ASSERT_TRUE(by_name) << by_name.error().message();
    EXPECT_EQ(by_name->id, "7");
    EXPECT_TRUE(std::holds_alternative<Request::LockStatus>(by_name->request.kind));

    auto by_index = parse_envelope(" \r\n{\"op\":1,\"id\":\"1\"}\t\n");
    ASSERT_TRUE(by_index);
    EXPECT_EQ(by_index->request.op(), "lock_status");

    auto publish = parse_envelope(R"({"markdown":"# x","summary":"","id":"a","title":"T\u00e9","op":"publish_post"})");
    ASSERT_TRUE(publish);
    const auto& post = std::get<Request::PublishPost>(publish->request.kind);
    EXPECT_EQ(post.title, "T\xc3\xa9");
    EXPECT_EQ(post.summary, "");
    EXPECT_EQ(post.markdown, "# x");

    // A missing avatar_data_url and a null one read the same. That holds for this optional field
    // only; a null passphrase is refused in the test below.
    for (const char* text :
         {R"({"id":"1","op":"update_profile","display_name":"n","bio":"b"})",
          R"({"id":"1","op":"update_profile","display_name":"n","bio":"b","avatar_data_url":null})"}) {
        auto profile = parse_envelope(text);
        ASSERT_TRUE(profile) << profile.error().message();
        EXPECT_EQ(std::get<Request::UpdateProfile>(profile->request.kind).avatar_data_url, std::nullopt);
    }
    auto avatar = parse_envelope(R"({"id":"1","op":6,"display_name":"n","bio":"b","avatar_data_url":"data:x"})");
    ASSERT_TRUE(avatar);
    EXPECT_EQ(std::get<Request::UpdateProfile>(avatar->request.kind).avatar_data_url, "data:x");

    // The number i serves as the op, as the index into operation_names and as the index of the
    // alternative in the request's variant. Reordering one of these lists without the other breaks
    // this loop and changes what a numeric op means.
    for (std::size_t i = 0; i < operation_names.size(); ++i) {
        // Every operation's fields, all as strings, so each reads.
        const std::string text = R"({"id":"i","op":)" + std::to_string(i) +
                                 R"(,"passphrase":"","post_id":"","title":"","summary":"","markdown":"",)"
                                 R"("display_name":"","bio":"","author_pubkey":"","post_contract_id":"",)"
                                 R"("avatar_freenet_key":""})";
        auto envelope = parse_envelope(text);
        ASSERT_TRUE(envelope) << envelope.error().message();
        EXPECT_EQ(envelope->request.kind.index(), i);
        EXPECT_EQ(envelope->request.op(), operation_names[i]);
    }
}

TEST(RequestReader, RefusalsSayWhatIsWrongAndWhere)
{
    struct Case {
        std::string text;
        std::string refusal;
    };
    // An op of 16 has the right type but lies past the last index, 15, so it is an invalid value,
    // while -1 is refused as a wrong type. Numbers are reported by value and not as typed, so 1e3
    // appears as 1000.0.
    const Case cases[] = {
        {R"({"id":"1"})", "missing field `op`"},
        {R"({"op":"lock_status"})", "missing field `id`"},
        // A missing id is reported even when the request is wrong as well.
        {R"({"op":"nope","x":1})", "missing field `id`"},
        {R"({"id":5,"op":"lock_status"})", "invalid type: integer `5`, expected a string"},
        {R"({"id":"1","id":"2","op":1})", "duplicate field `id`"},
        {R"({"id":"1","op":1,"op":1})", "duplicate field `op`"},
        {R"({"id":"1","op":"Lock_Status"})", "unknown variant `Lock_Status`, expected one of " + all_operations + ""},
        {R"({"id":"1","op":16})", "invalid value: integer `16`, expected variant index 0 <= i < 16"},
        {R"({"id":"1","op":-1})", "invalid type: integer `-1`, expected variant identifier"},
        {R"({"id":"1","op":1.5})", "invalid type: floating point `1.5`, expected variant identifier"},
        {R"({"id":"1","op":true})", "invalid type: boolean `true`, expected variant identifier"},
        {R"({"id":"1","op":null})", "invalid type: unit value, expected variant identifier"},
        {R"({"id":"1","op":["unlock"]})", "invalid type: sequence, expected variant identifier"},
        {R"({"id":"1","op":"unlock"})", "missing field `passphrase`"},
        {R"({"id":"1","op":"unlock","passphrase":null})", "invalid type: unit value, expected a string"},
        {R"({"id":"1","op":"unlock","passphrase":{}})", "invalid type: map, expected a string"},
        {R"({"id":"1","op":"unlock","passphrase":"a","passphrase":"b"})", "duplicate field `passphrase`"},
        {R"({"id":"1","op":"publish_post","markdown":"m"})", "missing field `title`"},
        {R"({"id":"1","op":"update_profile","display_name":"n","bio":"b","avatar_data_url":5})",
         "invalid type: integer `5`, expected a string"},
        {R"({"id":"1","op":"get_post","post_id":1e3})", "invalid type: floating point `1000.0`, expected a string"},
        {"[]", "invalid type: sequence, expected a JSON object"},
        {"\"text\"", "invalid type: string \"text\", expected a JSON object"},
    };
    // Request faults are found once the whole object is read, so they point at its end.
    for (const auto& c : cases) {
        // The column equals the byte count only because each text is a single line that ends with
        // its last brace or quote: {"id":"1"} is 10 bytes, so its refusal ends in column 10. A row
        // with a line break or trailing space would not fit this formula.
        EXPECT_EQ(refusal(c.text), c.refusal + " at line 1 column " + std::to_string(c.text.size())) << c.text;
    }
}

// Every reply repeats the id, so a long one is refused: the refusal says so and repeats none
// of it.
TEST(RequestReader, IdsUpTo1KiBAreTakenAndLongerOnesRefused)
{
    // The sizes sit on both sides of the limit, and the 60 MiB id must get the same worded refusal
    // as one that is a single byte too long.
    const struct {
        std::size_t bytes;
        bool taken;
    } cases[] = {{0, true}, {max_id_bytes, true}, {max_id_bytes + 1, false}, {60 << 20, false}};
    for (const auto& c : cases) {
        // A failure names the size, since printing the text could mean 60 MiB of output.
        SCOPED_TRACE(c.bytes);
        const std::string text = R"({"op":"lock_status","id":")" + std::string(c.bytes, 'i') + R"("})";
        auto envelope = parse_envelope(text);
        ASSERT_EQ(bool(envelope), c.taken);
        if (c.taken) {
            EXPECT_EQ(envelope->id.size(), c.bytes);
        } else {
            // The limit is spelled out as 1024 here while the sizes above come from max_id_bytes,
            // so the two change together. The text around the id is 28 bytes, which puts the
            // refusal of a 1025 byte id at column 1053.
            EXPECT_EQ(envelope.error().message(), "invalid value: an id of " + std::to_string(c.bytes) +
                                                      " bytes, expected at most 1024 at line 1 column " +
                                                      std::to_string(text.size()));
        }
    }
}

TEST(RequestReader, SyntaxFaultsAreRefusedWithTheirPosition)
{
    // In order: no text, an object left open, a second value after the first, a trailing comma, a
    // keyword cut short, a byte that is not UTF-8, and a lone surrogate.
    const std::string texts[] = {"",
                                 "{",
                                 "{\"id\":\"1\",\"op\":1}{}",
                                 "{\"id\":\"1\",\n\"op\":1,}",
                                 "nul",
                                 "{\"id\":\"\xff\",\"op\":1}",
                                 "{\"id\":\"\\ud800\",\"op\":1}"};
    // Only the presence of a position is checked, so the wording of syntax faults is free to
    // change.
    for (const auto& text : texts) {
        const std::string message = refusal(text);
        EXPECT_NE(message, "(accepted)") << testing::PrintToString(text);
        EXPECT_NE(message.find(" at line "), std::string::npos) << message;
    }
    // The trailing comma follows a line break, which shows that lines are counted.
    EXPECT_NE(refusal("{\"id\":\"1\",\n\"op\":1,}").find("at line 2"), std::string::npos);
}

TEST(RequestReader, NestingIsLimitedTo128Levels)
{
    // The request object is the first level.
    const std::string deepest_allowed = R"({"id":"1","op":1,"pad":)" + nested(127, "0") + "}";
    // With the object as level one, 127 arrays reach exactly 128 and one more is refused. The pad
    // field belongs to no operation, so the limit holds inside ignored values too.
    EXPECT_TRUE(parse_envelope(deepest_allowed));
    const std::string too_deep = R"({"id":"1","op":1,"pad":)" + nested(128, "0") + "}";
    EXPECT_NE(refusal(too_deep), "(accepted)");
}

// Memory that refuses what would take it past `limit` bytes in use, and tells what is in use.
class LimitedMemory final : public std::pmr::memory_resource {
public:
    explicit LimitedMemory(std::size_t limit) : m_limit(limit) {}
    std::size_t in_use() const { return m_in_use; }

private:
    void* do_allocate(std::size_t bytes, std::size_t alignment) override
    {
        // The request is compared with what is left, because adding it to the bytes in use could
        // overflow. The subtraction cannot wrap, as this check keeps m_in_use at or below m_limit.
        if (bytes > m_limit - m_in_use) throw std::bad_alloc();
        void* got = std::pmr::new_delete_resource()->allocate(bytes, alignment);
        // Counted only after the allocation succeeded, so a throw from upstream leaves the count
        // right.
        m_in_use += bytes;
        return got;
    }
    void do_deallocate(void* pointer, std::size_t bytes, std::size_t alignment) override
    {
        std::pmr::new_delete_resource()->deallocate(pointer, bytes, alignment);
        m_in_use -= bytes;
    }
    // Two of these are equal only if they are the same object, since each keeps its own count and
    // must get back what it handed out.
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

    std::size_t m_limit;
    std::size_t m_in_use = 0;
};

// Whether a request whose reading takes more than the memory it is given is refused, with all
// of that memory given back; a long string below the top level is not kept, so it fits.
TEST(RequestReader, ARequestTheMemoryCannotHoldIsRefusedAndLeavesNothingInUse)
{
    const std::string long_text(4 << 20, 'x');
    // The long string is 4 MiB against a limit of 64 KiB. The first three rows put it at the top
    // level, as id, field and key. The last two bury it as a value and as a key at most 102 levels
    // deep, so the nesting limit is not what decides them.
    const struct {
        std::string text;
        bool accepted;
    } cases[] = {
        {R"({"op":"lock_status","id":")" + long_text + "\"}", false},
        {R"({"op":"get_post","post_id":")" + long_text + R"(","id":"1"})", false},
        {"{\"" + long_text + R"(":1,"id":"1","op":1})", false},
        {R"({"id":"1","op":1,"pad":)" + nested(100, "\"" + long_text + "\"") + "}", true},
        {R"({"id":"1","op":1,"pad":)" + nested(100, "{\"" + long_text + "\":1}") + "}", true},
    };
    for (const auto& [text, accepted] : cases) {
        // Fresh memory for each row, so one row's use cannot affect the next.
        LimitedMemory memory(64 << 10);
        bool refused = false;
        try {
            // The envelope is a temporary that dies at the end of this statement, so the check of
            // in_use() below also covers what the result itself held. Running out may show as an
            // error or as bad_alloc, and both count as refused.
            refused = !parse_envelope(text, memory);
        } catch (const std::bad_alloc&) {
            refused = true;
        }
        EXPECT_EQ(refused, !accepted) << text.substr(0, 40);
        EXPECT_EQ(memory.in_use(), 0u) << text.substr(0, 40);
    }
}

TEST(JsonText, ObjectsAreWrittenWithKeysInByteOrder)
{
    // Byte order puts Z (5A) before z (7A) and both before the first byte of é (C3), which is
    // written as plain UTF-8 and not escaped. Arrays keep their order, though the objects inside
    // them are sorted.
    const auto value = json::parse(R"({"b":1,"a":{"z":null,"Z":true,"\u00e9":"x"},"list":[{"y":1,"x":2}]})");
    EXPECT_EQ(write_sorted(value),
              "{\"a\":{\"Z\":true,\"z\":null,\"\xc3\xa9\":\"x\"},\"b\":1,\"list\":[{\"x\":2,\"y\":1}]}");
    EXPECT_EQ(result_reply("7", json::object{{"locked", true}, {"has_existing_identity", false}}),
              R"({"id":"7","result":{"has_existing_identity":false,"locked":true}})");
    EXPECT_EQ(result_reply("7", nullptr), R"({"id":"7","result":null})");
    // The id comes before error, so the outer object of a reply has a fixed order and is not
    // sorted by key. Quotes, line breaks and control characters are escaped in both strings.
    EXPECT_EQ(error_reply("q\"\n", "bad \x01"), "{\"id\":\"q\\\"\\n\",\"error\":\"bad \\u0001\"}");
}

}  // namespace
