// One codec for all seven records: each record lists its fields once (name and member, in
// wire order) and the generic writer and reader below work from that list.
#include <kestrune_types/ed25519.h>
#include <kestrune_types/records.h>

#include <kestrune/utf8.h>

#include <algorithm>
#include <bit>
#include <tuple>
#include <type_traits>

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
// it.
class WrittenForm {
public:
    explicit WrittenForm(std::span<const std::uint8_t> input)
        : m_start(input.data()), m_at(input.data()), m_end(input.data() + input.size())
    {
    }

    std::size_t consumed() const { return static_cast<std::size_t>(m_at - m_start); }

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
        if (static_cast<std::size_t>(m_end - m_at) <= width) return false;
        std::uint64_t value = 0;
        for (std::size_t k = 1; k <= width; ++k) value = (value << 8) | m_at[k];
        // Each width holds only what the narrower ones cannot.
        const std::uint64_t least = width == 1 ? 24 : std::uint64_t(1) << (4 * width);
        if (value < least) return false;
        argument = value;
        m_at += 1 + width;
        return true;
    }

    // A key as the writer writes field names, all shorter than 24 bytes: a one-byte head.
    bool key(std::string_view name)
    {
        if (name.size() >= 24 || static_cast<std::size_t>(m_end - m_at) <= name.size() ||
            *m_at != (major_text << 5 | name.size()) || !same_bytes(m_at + 1, name))
            return false;
        m_at += 1 + name.size();
        return true;
    }

    bool text()
    {
        std::uint64_t size = 0;
        if (!head(major_text, size) || size > static_cast<std::uint64_t>(m_end - m_at)) return false;
        const std::string_view contents(reinterpret_cast<const char*>(m_at), static_cast<std::size_t>(size));
        if (!all_ascii(m_at, contents.size()) && !kestrune::is_valid_utf8(contents)) return false;
        m_at += contents.size();
        return true;
    }

    bool value(std::uint64_t& value) { return head(major_unsigned, value); }

    template <std::size_t N>
    bool value(ByteArray<N>& bytes)
    {
        std::uint64_t count = 0;
        if (!head(major_array, count) || count != N) return false;
        // Local copies, so that the loop keeps its place in locals rather than in memory.
        const std::uint8_t* at = m_at;
        const std::uint8_t* const end = m_end;
        std::size_t i = 0;
        while (i < N) {
            if constexpr (std::endian::native == std::endian::little) {
                // Most bytes of a signature or an id are 24 or more, each an item of two bytes;
                // four such items in a row are checked as one word.
                constexpr std::uint64_t lanes = 0x00ff00ff00ff00ff;
                constexpr std::uint64_t signs = 0x8000800080008000;
                if (N - i >= 4 && end - at >= 8) {
                    std::uint64_t word;
                    __builtin_memcpy(&word, at, sizeof word);
                    const std::uint64_t values = (word >> 8) & lanes;
                    // 0x7fe8 + v reaches the lane's sign bit exactly when v >= 24.
                    if ((word & lanes) == 0x0018001800180018 && ((values + 0x7fe87fe87fe87fe8) & signs) == signs) {
                        for (std::size_t k = 0; k < 4; ++k)
                            bytes[i + k] = static_cast<std::uint8_t>(values >> (16 * k));
                        i += 4;
                        at += 8;
                        continue;
                    }
                }
            }
            if (at == end) return false;
            const std::uint8_t initial = *at;
            if (initial < 24) {
                bytes[i++] = initial;
                at += 1;
                continue;
            }
            if (initial != 24 || end - at < 2 || at[1] < 24) return false;
            bytes[i++] = at[1];
            at += 2;
        }
        m_at = at;
        return true;
    }

private:
    static constexpr std::uint8_t major_unsigned = 0;
    static constexpr std::uint8_t major_text = 3;
    static constexpr std::uint8_t major_array = 4;

    // Compared a word at a time where the module would otherwise loop over every byte.
    static bool same_bytes(const std::uint8_t* at, std::string_view expected)
    {
        std::size_t i = 0;
        for (; i + 8 <= expected.size(); i += 8) {
            std::uint64_t found;
            std::uint64_t wanted;
            __builtin_memcpy(&found, at + i, 8);
            __builtin_memcpy(&wanted, expected.data() + i, 8);
            if (found != wanted) return false;
        }
        for (; i < expected.size(); ++i)
            if (at[i] != static_cast<std::uint8_t>(expected[i])) return false;
        return true;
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
        std::uint64_t word;
        for (std::size_t i = 0; i + 8 <= size; i += 8) {
            __builtin_memcpy(&word, at + i, sizeof word);
            any |= word;
        }
        __builtin_memcpy(&word, at + size - 8, sizeof word);
        return ((any | word) & high_bits) == 0;
    }

    const std::uint8_t* m_start;
    const std::uint8_t* m_at;
    const std::uint8_t* m_end;
};

// The size of the record at the start of `input` when it is exactly what write_record writes
// for some record, which then has its integer and byte array fields in `fixed` (its texts are
// checked, not kept); 0 for any other input.
template <typename Record>
std::size_t written_record_size(std::span<const std::uint8_t> input, Record& fixed)
{
    constexpr std::uint8_t major_map = 5;
    WrittenForm form(input);
    std::uint64_t entries = 0;
    if (!form.head(major_map, entries) || entries != field_count<Record>) return 0;
    const bool read = std::apply(
        [&](const auto&... fields) {
            auto read_field = [&](const auto& field) {
                if (!form.key(field.name)) return false;
                using Value = std::remove_cvref_t<decltype(fixed.*field.member)>;
                if constexpr (std::is_same_v<Value, std::string>)
                    return form.text();
                else
                    return form.value(fixed.*field.member);
            };
            return (read_field(fields) && ...);
        },
        Schema<Record>::fields);
    return read ? form.consumed() : 0;
}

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
    EncodedHeader encoded;
    const std::span<const std::uint8_t> input = reader.rest();
    PostMetadataHeader fixed;
    if (const std::size_t size = written_record_size(input, fixed)) {
        reader.skip_read(size);
        encoded.post_id = fixed.post_id;
        encoded.published_at = fixed.published_at;
        encoded.m_in_input = input.first(size);
        return encoded;
    }
    auto header = PostMetadataHeader::deserialize(reader);
    if (!header) return std::move(header).error();
    encoded.post_id = header->post_id;
    encoded.published_at = header->published_at;
    encoded.m_written = encode(*header);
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
