// One codec for all seven records: each record lists its fields once (name and member, in
// wire order) and the generic writer and reader below work from that list.
#include <kestrune_types/ed25519.h>
#include <kestrune_types/records.h>

#include "byte_items.h"
#include "word_loads.h"

#include <kestrune/utf8.h>

#include <algorithm>
#include <array>
#include <bit>
#include <tuple>
#include <type_traits>
#include <utility>

namespace kestrune_types {

namespace {

template <typename Record, typename Value>
struct Field {
    std::string_view name;
    Value Record::*member;
};

template <typename Record, typename Value>
constexpr Field<Record, Value> field(std::string_view name, Value Record::*member)
{
    return {name, member};
}

template <typename Record>
struct Schema;

template <>
struct Schema<PostMetadataHeader> {
    [[maybe_unused]] static constexpr std::string_view name = "PostMetadataHeader";
    static constexpr auto fields = std::tuple{
        field("post_id", &PostMetadataHeader::post_id),
        field("title", &PostMetadataHeader::title),
        field("summary", &PostMetadataHeader::summary),
        field("post_contract_id", &PostMetadataHeader::post_contract_id),
        field("published_at", &PostMetadataHeader::published_at),
        field("signature", &PostMetadataHeader::signature),
    };
};

template <>
struct Schema<MediaAttachment> {
    [[maybe_unused]] static constexpr std::string_view name = "MediaAttachment";
    static constexpr auto fields = std::tuple{
        field("attachment_id", &MediaAttachment::attachment_id),
        field("mime_type", &MediaAttachment::mime_type),
        field("blob_contract_id", &MediaAttachment::blob_contract_id),
    };
};

template <>
struct Schema<PostPayload> {
    [[maybe_unused]] static constexpr std::string_view name = "PostPayload";
    static constexpr auto fields = std::tuple{
        field("post_id", &PostPayload::post_id),
        field("content", &PostPayload::content),
        field("attachments", &PostPayload::attachments),
    };
};

template <>
struct Schema<GlobalDirectoryEntry> {
    [[maybe_unused]] static constexpr std::string_view name = "GlobalDirectoryEntry";
    static constexpr auto fields = std::tuple{
        field("post_id", &GlobalDirectoryEntry::post_id),
        field("author_pubkey", &GlobalDirectoryEntry::author_pubkey),
        field("author_display_name", &GlobalDirectoryEntry::author_display_name),
        field("title", &GlobalDirectoryEntry::title),
        field("summary", &GlobalDirectoryEntry::summary),
        field("post_contract_id", &GlobalDirectoryEntry::post_contract_id),
        field("published_at", &GlobalDirectoryEntry::published_at),
        field("signature", &GlobalDirectoryEntry::signature),
    };
};

template <>
struct Schema<ContentIndexState> {
    [[maybe_unused]] static constexpr std::string_view name = "ContentIndexState";
    static constexpr auto fields = std::tuple{
        field("publication_id", &ContentIndexState::publication_id),
        field("posts", &ContentIndexState::posts),
        field("last_sequence_num", &ContentIndexState::last_sequence_num),
    };
};

// Read as a PostMetadataHeader is, so errors name that record.
template <>
struct Schema<EncodedHeader> {
    [[maybe_unused]] static constexpr std::string_view name = "PostMetadataHeader";
};

template <>
struct Schema<EncodedContentIndex> {
    [[maybe_unused]] static constexpr std::string_view name = "ContentIndexState";
    static constexpr auto fields = std::tuple{
        field("publication_id", &EncodedContentIndex::publication_id),
        field("posts", &EncodedContentIndex::posts),
        field("last_sequence_num", &EncodedContentIndex::last_sequence_num),
    };
};

template <>
struct Schema<PublisherProfile> {
    [[maybe_unused]] static constexpr std::string_view name = "PublisherProfile";
    static constexpr auto fields = std::tuple{
        field("author_pubkey", &PublisherProfile::author_pubkey),
        field("title", &PublisherProfile::title),
        field("description", &PublisherProfile::description),
        field("avatar_freenet_key", &PublisherProfile::avatar_freenet_key),
        field("content_index_contract_id", &PublisherProfile::content_index_contract_id),
        field("updated_at", &PublisherProfile::updated_at),
        field("signature", &PublisherProfile::signature),
    };
};

template <>
struct Schema<GlobalDirectoryState> {
    [[maybe_unused]] static constexpr std::string_view name = "GlobalDirectoryState";
    static constexpr auto fields = std::tuple{
        field("entries", &GlobalDirectoryState::entries),
    };
};

template <typename Record>
constexpr std::size_t field_count = std::tuple_size_v<std::remove_cvref_t<decltype(Schema<Record>::fields)>>;

// Writing values.

void write_value(CborWriter& writer, std::uint64_t value) { writer.write_unsigned(value); }

void write_value(CborWriter& writer, const std::string& text) { writer.write_text(text); }

void write_value(CborWriter& writer, const std::optional<std::string>& text)
{
    if (text)
        writer.write_text(*text);
    else
        writer.write_null();
}

template <std::size_t N>
void write_value(CborWriter& writer, const ByteArray<N>& bytes)
{
    writer.write_byte_items(bytes);
}

void write_value(CborWriter& writer, const Bytes& bytes) { writer.write_byte_items(bytes); }

template <typename Record>
void write_value(CborWriter& writer, const std::vector<Record>& records)
{
    writer.write_array_head(records.size());
    for (const Record& record : records) record.serialize(writer);
}

enum class SignatureAs { stored, zeros };

// Out of line, so that the messages are built in one place rather than in every reader.
[[gnu::noinline]] Error duplicate_field(std::string_view name)
{
    return Error("duplicate field `" + std::string(name) + "`");
}

[[gnu::noinline]] Error missing_field(std::string_view name)
{
    return Error("missing field `" + std::string(name) + "`");
}

template <typename Record>
void write_record(CborWriter& writer, const Record& record, SignatureAs signature_as = SignatureAs::stored)
{
    writer.write_map_head(field_count<Record>);
    std::apply(
        [&](const auto&... fields) {
            auto write_field = [&](const auto& field) {
                writer.write_text(field.name);
                using Value = std::remove_cvref_t<decltype(record.*field.member)>;
                if constexpr (std::is_same_v<Value, Signature>) {
                    if (signature_as == SignatureAs::zeros) {
                        writer.write_byte_items(Signature{});
                        return;
                    }
                }
                write_value(writer, record.*field.member);
            };
            (write_field(fields), ...);
        },
        Schema<Record>::fields);
}

// Reading values.

Result<void> read_value(CborReader& reader, std::uint64_t& value)
{
    auto read = reader.read_u64();
    if (!read) return std::move(read).error();
    value = *read;
    return {};
}

Result<void> read_value(CborReader& reader, std::string& text)
{
    auto read = reader.read_text();
    if (!read) return std::move(read).error();
    text = std::move(read).value();
    return {};
}

Result<void> read_value(CborReader& reader, std::optional<std::string>& text)
{
    auto read = reader.read_optional_text();
    if (!read) return std::move(read).error();
    text = std::move(read).value();
    return {};
}

template <std::size_t N>
Result<void> read_value(CborReader& reader, ByteArray<N>& bytes)
{
    auto read = reader.read_byte_array<N>();
    if (!read) return std::move(read).error();
    bytes = *read;
    return {};
}

Result<void> read_value(CborReader& reader, Bytes& bytes)
{
    auto read = reader.read_byte_list();
    if (!read) return std::move(read).error();
    bytes = std::move(read).value();
    return {};
}

template <typename Record>
Result<void> read_value(CborReader& reader, std::vector<Record>& records)
{
    auto read = reader.read_record_list<Record>(Schema<Record>::name);
    if (!read) return std::move(read).error();
    records = std::move(read).value();
    return {};
}

template <typename Record, std::size_t I = 0>
Result<void> read_named_field(CborReader& reader, std::string_view key, Record& record,
                              std::array<bool, field_count<Record>>& seen)
{
    if constexpr (I == field_count<Record>) {
        return reader.skip_item();  // a key that names no field
    } else {
        const auto& field = std::get<I>(Schema<Record>::fields);
        if (key != field.name) return read_named_field<Record, I + 1>(reader, key, record, seen);
        if (seen[I]) return duplicate_field(field.name);
        seen[I] = true;
        return read_value(reader, record.*field.member);
    }
}

template <typename Record, std::size_t I = 0>
Result<void> check_all_present(const std::array<bool, field_count<Record>>& seen)
{
    if constexpr (I == field_count<Record>) {
        return {};
    } else {
        const auto& field = std::get<I>(Schema<Record>::fields);
        using Value = std::remove_cvref_t<decltype(std::declval<Record&>().*field.member)>;
        constexpr bool may_be_absent = std::is_same_v<Value, std::optional<std::string>>;
        if (!seen[I] && !may_be_absent) return missing_field(field.name);
        return check_all_present<Record, I + 1>(seen);
    }
}

template <typename Record>
Result<Record> read_record(CborReader& reader)
{
    Record record{};
    std::array<bool, field_count<Record>> seen{};
    auto entries = reader.read_map(
        [&](std::string_view key) { return read_named_field<Record>(reader, key, record, seen); });
    if (!entries) return std::move(entries).error();
    auto complete = check_all_present<Record>(seen);
    if (!complete) return std::move(complete).error();
    return record;
}

// Items exactly as CborWriter writes them and in no other form the reader takes: definite
// lengths, shortest heads, bytes as arrays of one-byte items, no tags. Every check is a
// comparison of the bytes where they lie, so a record in this form is read without building
// it. Contract modules read every header of an index this way on every call, and pay each
// instruction: the constant parts (the keys and the heads that always follow them) are
// compared a word at a time, the byte items four at a time.

// A run of bytes that is the same in every record the writer writes.
struct Literal {
    std::array<std::uint8_t, 32> bytes{};
    std::size_t size = 0;

    constexpr void append(std::uint8_t byte) { bytes[size++] = byte; }
    // The bytes from `offset` on as a little-endian word, as a load from the input reads them.
    constexpr std::uint64_t word(std::size_t offset, std::size_t width) const
    {
        std::uint64_t value = 0;
        for (std::size_t k = 0; k < width; ++k) value |= std::uint64_t(bytes[offset + k]) << (8 * k);
        return value;
    }
};

template <typename Value>
struct FixedSize {
    static constexpr std::size_t size = 0;
};
template <std::size_t N>
struct FixedSize<ByteArray<N>> {
    static constexpr std::size_t size = N;
};

template <typename Record, std::size_t I>
using FieldValue = std::remove_cvref_t<decltype(std::declval<Record&>().*(std::get<I>(Schema<Record>::fields).member))>;

// What the writer writes at the start of field I: the record's map head before the first
// field, the key, and the head of a fixed-size byte array.
template <typename Record, std::size_t I>
constexpr Literal field_start()
{
    constexpr std::uint8_t major_text = 3;
    constexpr std::uint8_t major_array = 4;
    constexpr std::uint8_t major_map = 5;
    constexpr std::uint8_t one_byte_argument = 24;
    constexpr std::string_view name = std::get<I>(Schema<Record>::fields).name;
    static_assert(field_count<Record> < 24 && name.size() < 24, "heads of one byte");
    Literal literal;
    if (I == 0) literal.append(static_cast<std::uint8_t>(major_map << 5 | field_count<Record>));
    literal.append(static_cast<std::uint8_t>(major_text << 5 | name.size()));
    for (char c : name) literal.append(static_cast<std::uint8_t>(c));
    constexpr std::size_t items = FixedSize<FieldValue<Record, I>>::size;
    if (items >= 24) {
        literal.append(major_array << 5 | one_byte_argument);
        literal.append(static_cast<std::uint8_t>(items));
    } else if (items > 0) {
        literal.append(static_cast<std::uint8_t>(major_array << 5 | items));
    }
    return literal;
}

class WrittenForm {
public:
    explicit WrittenForm(std::span<const std::uint8_t> input)
        : m_start(input.data()), m_at(input.data()), m_end(input.data() + input.size())
    {
    }

    std::size_t consumed() const { return static_cast<std::size_t>(m_at - m_start); }
    std::span<const std::uint8_t> rest() const { return {m_at, left()}; }
    void skip(std::size_t size) { m_at += size; }

    // Whether the input goes on with exactly `literal`; steps over it when it does.
    template <Literal literal>
    bool follows()
    {
        constexpr std::size_t size = literal.size;
        static_assert(size >= 4);
        if (left() < size) return false;
        bool same = true;
        if constexpr (std::endian::native != std::endian::little) {
            for (std::size_t k = 0; k < size; ++k) same &= m_at[k] == literal.bytes[k];
        } else if constexpr (size < 8) {
            // Two loads of four bytes that overlap where the literal is shorter than eight.
            same = load<std::uint32_t>(0) == literal.word(0, 4) &&
                   load<std::uint32_t>(size - 4) == literal.word(size - 4, 4);
        } else {
            constexpr std::size_t words = (size + 7) / 8;
            [&]<std::size_t... k>(std::index_sequence<k...>)
            {
                // The last word ends where the literal does, overlapping the one before.
                constexpr auto offset = [](std::size_t n) { return std::min(8 * n, size - 8); };
                same = ((load<std::uint64_t>(offset(k)) == literal.word(offset(k), 8)) && ...);
            }
            (std::make_index_sequence<words>());
        }
        if (!same) return false;
        m_at += size;
        return true;
    }

    // Whether the input goes on with exactly `bytes`, compared a word at a time.
    bool continues_with(std::span<const std::uint8_t> bytes) const
    {
        if (left() < bytes.size()) return false;
        std::size_t k = 0;
        std::uint64_t differ = 0;
        if (bytes.size() < 32) {
            for (; k < bytes.size(); ++k) differ |= m_at[k] ^ bytes[k];
            return differ == 0;
        }
        // Thirty-two bytes a step, and the last 32 again: the bytes mostly are the same, so the
        // differences are gathered and looked at once.
        auto differ_at = [&](std::size_t offset) {
            const std::uint8_t* found = detail::load_base(m_at + offset);
            const std::uint8_t* wanted = detail::load_base(bytes.data() + offset);
            std::uint64_t differ = 0;
            for (std::size_t word = 0; word < 32; word += 8)
                differ |= detail::load_word(found + word) ^ detail::load_word(wanted + word);
            return differ;
        };
        for (; k + 32 <= bytes.size(); k += 32) differ |= differ_at(k);
        return (differ | differ_at(bytes.size() - 32)) == 0;
    }

    bool head(std::uint8_t major_type, std::uint64_t& argument)
    {
        if (m_at == m_end || (*m_at >> 5) != major_type) return false;
        const std::uint8_t info = *m_at & 0x1f;
        if (info < 24) {
            argument = info;
            ++m_at;
            return true;
        }
        if (info > 27) return false;
        const std::size_t width = std::size_t(1) << (info - 24);
        if (left() <= width) return false;
        // One byte for most texts, so that one stays out of the loop.
        std::uint64_t value = m_at[1];
        for (std::size_t k = 2; k <= width; ++k) value = (value << 8) | m_at[k];
        // Each width holds only what the narrower ones cannot.
        const std::uint64_t least = width == 1 ? 24 : std::uint64_t(1) << (4 * width);
        if (value < least) return false;
        argument = value;
        m_at += 1 + width;
        return true;
    }

    bool text()
    {
        std::uint64_t size = 0;
        if (!head(major_text, size) || size > left()) return false;
        const std::string_view contents(reinterpret_cast<const char*>(m_at), static_cast<std::size_t>(size));
        if (!all_ascii(m_at, contents.size()) && !kestrune::is_valid_utf8(contents)) return false;
        m_at += contents.size();
        return true;
    }

    bool value(std::uint64_t& value) { return head(major_unsigned, value); }

    // The items of a byte array whose head was part of a literal; their values go to `out`
    // when it is not null.
    template <std::size_t N>
    bool byte_items(std::uint8_t* out)
    {
        return detail::read_byte_items<detail::ItemForm::shortest>(m_at, m_end, out, N) == N;
    }

private:
    static constexpr std::uint8_t major_unsigned = 0;
    static constexpr std::uint8_t major_text = 3;

    std::size_t left() const { return static_cast<std::size_t>(m_end - m_at); }

    template <typename Word>
    Word load(std::size_t offset) const
    {
        return detail::load_word<Word>(m_at + offset);
    }

    // Whether `size` bytes from `at` on are ASCII, as nearly every text here is: read a word
    // at a time, the last word overlapping the one before, so that no byte is looked at alone.
    static bool all_ascii(const std::uint8_t* at, std::size_t size)
    {
        constexpr std::uint64_t high_bits = 0x8080808080808080;
        std::uint64_t any = 0;
        if (size < 8) {
            for (std::size_t i = 0; i < size; ++i) any |= at[i];
            return (any & 0x80) == 0;
        }
        std::size_t i = 0;
        for (; i + 16 <= size; i += 16) {
            const std::uint8_t* words = detail::load_base(at + i);
            any |= detail::load_word(words) | detail::load_word(words + 8);
        }
        if (i + 8 <= size) any |= detail::load_word(at + i);
        return ((any | detail::load_word(at + size - 8)) & high_bits) == 0;
    }

    const std::uint8_t* m_start;
    const std::uint8_t* m_at;
    const std::uint8_t* m_end;
};

// The fields of a header in the order the scan below reads them.
static_assert(std::get<0>(Schema<PostMetadataHeader>::fields).member == &PostMetadataHeader::post_id &&
              std::get<1>(Schema<PostMetadataHeader>::fields).member == &PostMetadataHeader::title &&
              std::get<2>(Schema<PostMetadataHeader>::fields).member == &PostMetadataHeader::summary &&
              std::get<3>(Schema<PostMetadataHeader>::fields).member == &PostMetadataHeader::post_contract_id &&
              std::get<4>(Schema<PostMetadataHeader>::fields).member == &PostMetadataHeader::published_at &&
              std::get<5>(Schema<PostMetadataHeader>::fields).member == &PostMetadataHeader::signature &&
              field_count<PostMetadataHeader> == 6);
static_assert(std::get<0>(Schema<EncodedContentIndex>::fields).member == &EncodedContentIndex::publication_id &&
              std::get<1>(Schema<EncodedContentIndex>::fields).member == &EncodedContentIndex::posts &&
              std::get<2>(Schema<EncodedContentIndex>::fields).member == &EncodedContentIndex::last_sequence_num &&
              field_count<EncodedContentIndex> == 3);

// The size of the header at the start of `input` when it is exactly what write_record writes
// for some header, which then has its id and time in `post_id` and `published_at` (its texts
// and signature are checked, not kept); 0 for any other input.
std::size_t written_header_size(std::span<const std::uint8_t> input, PostId& post_id, std::uint64_t& published_at)
{
    using Header = PostMetadataHeader;
    WrittenForm form(input);
    const bool read = form.follows<field_start<Header, 0>()>() && form.byte_items<16>(post_id.data()) &&
                      form.follows<field_start<Header, 1>()>() && form.text() &&
                      form.follows<field_start<Header, 2>()>() && form.text() &&
                      form.follows<field_start<Header, 3>()>() && form.text() &&
                      form.follows<field_start<Header, 4>()>() && form.value(published_at) &&
                      form.follows<field_start<Header, 5>()>() && form.byte_items<64>(nullptr);
    return read ? form.consumed() : 0;
}

// The fewest bytes a header takes in the writer's form: its constant parts, one byte per item
// of its arrays, a head for each text and the time.
constexpr std::size_t least_written_header_size = [] {
    using Header = PostMetadataHeader;
    return field_start<Header, 0>().size + field_start<Header, 1>().size + field_start<Header, 2>().size +
           field_start<Header, 3>().size + field_start<Header, 4>().size + field_start<Header, 5>().size + 16 + 64 + 4;
}();

}  // namespace

void PostMetadataHeader::serialize(CborWriter& writer) const { write_record(writer, *this); }
Result<PostMetadataHeader> PostMetadataHeader::deserialize(CborReader& reader)
{
    return read_record<PostMetadataHeader>(reader);
}

void MediaAttachment::serialize(CborWriter& writer) const { write_record(writer, *this); }
Result<MediaAttachment> MediaAttachment::deserialize(CborReader& reader)
{
    return read_record<MediaAttachment>(reader);
}

void PostPayload::serialize(CborWriter& writer) const { write_record(writer, *this); }
Result<PostPayload> PostPayload::deserialize(CborReader& reader) { return read_record<PostPayload>(reader); }

void GlobalDirectoryEntry::serialize(CborWriter& writer) const { write_record(writer, *this); }
Result<GlobalDirectoryEntry> GlobalDirectoryEntry::deserialize(CborReader& reader)
{
    return read_record<GlobalDirectoryEntry>(reader);
}

void ContentIndexState::serialize(CborWriter& writer) const { write_record(writer, *this); }
Result<ContentIndexState> ContentIndexState::deserialize(CborReader& reader)
{
    return read_record<ContentIndexState>(reader);
}

Result<PostMetadataHeader> EncodedHeader::decode_header() const { return decode<PostMetadataHeader>(bytes()); }

void EncodedHeader::serialize(CborWriter& writer) const { writer.write_encoded(bytes()); }

Result<EncodedHeader> EncodedHeader::deserialize(CborReader& reader)
{
    if (std::optional<EncodedHeader> written = read_written(reader.rest())) {
        reader.skip_read(written->m_in_input.size());
        return std::move(*written);
    }
    auto header = PostMetadataHeader::deserialize(reader);
    if (!header) return std::move(header).error();
    EncodedHeader encoded;
    encoded.post_id = header->post_id;
    encoded.published_at = header->published_at;
    encoded.m_written = encode(*header);
    return encoded;
}

std::optional<EncodedHeader> EncodedHeader::read_written(std::span<const std::uint8_t> input)
{
    EncodedHeader encoded;
    const std::size_t size = written_header_size(input, encoded.post_id, encoded.published_at);
    if (size == 0) return std::nullopt;
    encoded.m_in_input = input.first(size);
    return encoded;
}

void EncodedContentIndex::serialize(CborWriter& writer) const
{
    // Written once at its full size: a long index is a large part of a module's memory, and
    // growing into it step by step would hold twice its size at a time.
    constexpr std::size_t head_and_fields = 128;
    std::size_t size = head_and_fields;
    for (const EncodedHeader& post : posts) size += post.bytes().size();
    writer.reserve(size);
    write_record(writer, *this);
}
Result<EncodedContentIndex> EncodedContentIndex::deserialize(CborReader& reader)
{
    return read_record<EncodedContentIndex>(reader);
}

namespace {

// The index exactly as the writer writes it, read without the general reader; nothing when any
// part of it is in another form.
std::optional<EncodedContentIndex> read_written_index(std::span<const std::uint8_t> input,
                                                      std::span<const EncodedHeader> held)
{
    constexpr std::uint8_t major_array = 4;
    WrittenForm form(input);
    EncodedContentIndex index;
    std::uint64_t count = 0;
    if (!form.follows<field_start<EncodedContentIndex, 0>()>() || !form.byte_items<32>(index.publication_id.data()) ||
        !form.follows<field_start<EncodedContentIndex, 1>()>() || !form.head(major_array, count))
        return std::nullopt;
    // The input bounds how many headers it can hold.
    index.posts.reserve(
        static_cast<std::size_t>(std::min<std::uint64_t>(count, form.rest().size() / least_written_header_size)));
    std::size_t next_held = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (next_held < held.size() && form.continues_with(held[next_held].bytes())) {
            form.skip(held[next_held].bytes().size());
            ++next_held;
            continue;
        }
        std::optional<EncodedHeader> header = EncodedHeader::read_written(form.rest());
        if (!header) return std::nullopt;
        form.skip(header->bytes().size());
        // A header with the id of one of the next few held ones: that one changed, and those
        // before it are missing here. The headers after it are then met again in their order.
        constexpr std::size_t looked_ahead = 8;
        for (std::size_t k = next_held; k < std::min(held.size(), next_held + looked_ahead); ++k) {
            if (held[k].post_id != header->post_id) continue;
            next_held = k + 1;
            break;
        }
        index.posts.push_back(std::move(*header));
    }
    if (!form.follows<field_start<EncodedContentIndex, 2>()>() || !form.value(index.last_sequence_num))
        return std::nullopt;
    return index;
}

}  // namespace

Result<EncodedContentIndex> decode_content_index(std::span<const std::uint8_t> bytes,
                                                 std::span<const EncodedHeader> held)
{
    if (std::optional<EncodedContentIndex> written = read_written_index(bytes, held)) return std::move(*written);
    return decode<EncodedContentIndex>(bytes);
}

void PublisherProfile::serialize(CborWriter& writer) const { write_record(writer, *this); }
Result<PublisherProfile> PublisherProfile::deserialize(CborReader& reader)
{
    return read_record<PublisherProfile>(reader);
}

void GlobalDirectoryState::serialize(CborWriter& writer) const { write_record(writer, *this); }
Result<GlobalDirectoryState> GlobalDirectoryState::deserialize(CborReader& reader)
{
    return read_record<GlobalDirectoryState>(reader);
}

template <typename Record>
static Bytes signable_bytes_of(const Record& record)
{
    Bytes bytes;
    CborWriter writer(bytes);
    write_record(writer, record, SignatureAs::zeros);
    return bytes;
}

Bytes header_signable_bytes(const PostMetadataHeader& header) { return signable_bytes_of(header); }

Bytes global_directory_entry_signable_bytes(const GlobalDirectoryEntry& entry) { return signable_bytes_of(entry); }

Bytes PublisherProfile::signable_bytes() const { return signable_bytes_of(*this); }

bool PublisherProfile::verify_signature() const { return verify_ordinary(author_pubkey, signable_bytes(), signature); }

}  // namespace kestrune_types
