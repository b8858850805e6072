// What the service accepts of records read from the network: headers, directory entries and
// profiles under the strict signature rule, with a warning for each record it drops.
#include "contracts/verification.h"

#include "contracts/verdict_memory.h"
#include "limits/field_limits.h"
#include "log/capture.h"
#include "signed_records.h"

#include <gtest/gtest.h>
#include <kestrune/hex.h>

namespace kestrune_delegate::contracts {
namespace {

using namespace testing;
using kestrune_types::GlobalDirectoryEntry;
using kestrune_types::PostMetadataHeader;

// Feeds signed, altered and foreign records to the functions that take in remote state, and checks
// what they keep, in which order, what they log and how many signatures they check. Indexes are
// encoded and read back under a publisher's key, directory entries are filtered in place under the
// key each one names, and profiles are checked one at a time. Verdicts on headers and entries are
// remembered between calls, so the tests compare the check counters before and after a read. The
// memory is also driven directly, through remember and recall with made-up digests.
constexpr std::string_view dropped_unsigned = "dropping remote post headers with an invalid signature";

// Each test gets its own fixture object and so its own fresh keys. Verdicts remembered during an
// earlier test therefore never match the records of the next one, and the counts of checks do not
// depend on the order of the tests.
class Verification : public ::testing::Test {
protected:
    keys::DelegateKeys publisher = keys::DelegateKeys::generate();
    keys::DelegateKeys other = keys::DelegateKeys::generate();
    // Collects events for the whole test and is not emptied between reads, so the counts taken
    // from it below add up over all calls made so far.
    log::ScopedCapture capture{"warn"};
};

// Three different reasons to drop a header stand between two good ones: text changed after
// signing, a signature with a non-canonical scalar, and a signature by another key. The good ones
// must keep their order around the gaps.
TEST_F(Verification, ContentIndexKeepsTheHeadersThePublisherSigned)
{
    PostMetadataHeader retitled = signed_header(publisher, 2, 20);
    retitled.title = "Changed after signing";
    PostMetadataHeader non_canonical = signed_header(publisher, 3, 30);
    // The altered signature still fits the verification equation, so this header is dropped only
    // if the strict rule is applied.
    non_canonical.signature = with_non_canonical_s(non_canonical.signature);

    ContentIndexState index;
    index.posts = {signed_header(publisher, 1, 10), retitled, non_canonical, signed_header(other, 4, 40),
                   signed_header(publisher, 5, 50)};
    auto headers = decode_verified_content_index(kestrune_types::encode(index), publisher.public_key());
    ASSERT_TRUE(headers) << headers.error().chain_text();
    EXPECT_EQ(titles_of(*headers), (std::vector<std::string>{"Post 1", "Post 5"}));

    const auto warnings = capture.events_with(dropped_unsigned);
    ASSERT_EQ(warnings.size(), 1u) << "one line for the index, however many it drops";
    EXPECT_EQ(warnings[0].target, "kestrune_delegate::contracts");
    EXPECT_EQ(warnings[0].level, log::Level::warn);
    // Fields are compared as text. The three are the headers with seeds 2, 3 and 4.
    EXPECT_EQ(warnings[0].field("dropped"), "3");
    EXPECT_EQ(warnings[0].field("author_pubkey"), kestrune::hex::encode(publisher.public_key()));
}

// An index that decodes but holds nothing by this publisher gives a value with an empty list, so
// callers can tell it from state that cannot be decoded or a key that is no key.
TEST_F(Verification, ContentIndexWithoutGoodHeadersIsEmptyNotAnError)
{
    ContentIndexState index;
    index.posts = {signed_header(other, 1, 10), signed_header(other, 2, 20)};
    auto headers = decode_verified_content_index(kestrune_types::encode(index), publisher.public_key());
    ASSERT_TRUE(headers);
    EXPECT_TRUE(headers->empty());
    const auto warnings = capture.events_with(dropped_unsigned);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].field("dropped"), "2");
}

// Anyone may add headers to an index; each is checked once per run, however often the index
// is read, and every read logs one line per index with the count it drops.
TEST_F(Verification, AStuffedIndexIsCheckedOncePerRun)
{
    ContentIndexState index;
    // The seed serves as the time as well, so these five differ in id, texts and time and count as
    // five separate records.
    for (std::uint8_t seed = 0; seed < 5; ++seed) index.posts.push_back(signed_header(publisher, seed, seed));
    // 100 unsigned headers, each stored twice, make 200 dropped elements but only 100 distinct
    // records.
    for (std::uint8_t seed = 5; seed < 105; ++seed) {
        PostMetadataHeader junk = post_of<PostMetadataHeader>(seed, seed);  // never signed
        index.posts.push_back(junk);
        index.posts.push_back(junk);  // a copy is the same header
    }
    const auto state = kestrune_types::encode(index);

    // The counter keeps running across tests, so only the difference from this point means
    // anything.
    const auto before = header_signature_checks();
    for (int read = 0; read < 3; ++read) {
        auto headers = decode_verified_content_index(state, publisher.public_key());
        ASSERT_TRUE(headers);
        EXPECT_EQ(headers->size(), 5u);
        // 5 signed and 100 distinct unsigned headers make 105 checks. The first read makes them
        // all, with the copies sharing one check, and the two later reads add none: failed
        // verdicts are remembered just like good ones.
        EXPECT_EQ(header_signature_checks() - before, 105u) << "after read " << read;
    }
    // Taken before the read under the other key below, which drops headers too and would add a
    // fourth line.
    const auto warnings = capture.events_with(dropped_unsigned);
    ASSERT_EQ(warnings.size(), 3u);
    for (const auto& warning : warnings) EXPECT_EQ(warning.field("dropped"), "200");

    // The same headers in another publisher's index are that publisher's to sign: checked anew.
    ASSERT_TRUE(decode_verified_content_index(state, other.public_key()));
    // The verdict depends on the key the index is read under, so the same 105 records cost another
    // 105 checks for the second publisher.
    EXPECT_EQ(header_signature_checks() - before, 210u);
}

// A handful of stuffed indexes, more than the memory's floor together, read together (as the
// Home feed and a poll read them) and each alone (as a publisher's page does), again and
// again: still each header is checked once.
TEST_F(Verification, StuffedIndexesBeyondTheMemoryAreStillCheckedOncePerRun)
{
    // A memory of its own with a floor of 50, far below the 500 distinct records of the five
    // indexes. If the floor were a hard limit, later rounds would have to check again.
    VerdictMemory memory(50);
    std::vector<keys::DelegateKeys> publishers;
    std::vector<kestrune_types::Bytes> states;
    for (int p = 0; p < 5; ++p) {
        publishers.push_back(keys::DelegateKeys::generate());
        ContentIndexState index;
        for (std::uint8_t seed = 0; seed < 3; ++seed)
            index.posts.push_back(signed_header(publishers.back(), seed, seed));
        // The unsigned headers are equal in all five indexes, but each publisher's verdicts are
        // kept apart. That is why 5 * 100 = 500 checks are expected and not 5 * 3 + 97 = 112.
        for (std::uint8_t seed = 3; seed < 100; ++seed) index.posts.push_back(post_of<PostMetadataHeader>(seed, seed));
        states.push_back(kestrune_types::encode(index));
    }
    std::vector<FetchedContentIndex> all;
    for (std::size_t p = 0; p < publishers.size(); ++p) all.push_back({states[p], publishers[p].public_key()});

    const auto before = header_signature_checks();
    for (int round = 0; round < 3; ++round) {
        // The joint read comes first and makes all 500 checks, so the memory has to grow to hold
        // them together.
        for (const auto& read : decode_verified_content_indexes(all, memory)) {
            ASSERT_TRUE(read);
            EXPECT_EQ(read->size(), 3u);
        }
        for (const auto& index : all) {
            // A list of one index, so the read takes in only this publisher's 100 records. It must
            // not push out the verdicts of the other four, or the next one in this loop would be
            // checked again.
            const auto read = decode_verified_content_indexes({&index, 1}, memory);
            ASSERT_TRUE(read.front());
            EXPECT_EQ(read.front()->size(), 3u);
        }
        EXPECT_EQ(header_signature_checks() - before, 500u) << "after round " << round;
    }
}

// The directory comes back whole at every Latest request: each entry is checked once, and
// what each read keeps and warns about stays the same.
TEST_F(Verification, DirectoryEntriesAreCheckedOncePerRun)
{
    // Signed by one key but naming another as its author: the key is a real one, so the signature
    // does get checked, and fails.
    GlobalDirectoryEntry foreign = signed_entry(other, 3, 30);
    foreign.author_pubkey = publisher.public_key();
    GlobalDirectoryEntry off_curve = signed_entry(publisher, 2, 20);
    off_curve.author_pubkey = off_curve_key();
    // The last entry is a copy of the first. Copies are not merged: both are kept, and they share
    // one check.
    const std::vector<GlobalDirectoryEntry> directory = {signed_entry(publisher, 1, 10), foreign, off_curve,
                                                         signed_entry(other, 4, 40), signed_entry(publisher, 1, 10)};
    const auto before = directory_entry_signature_checks();
    for (int read = 1; read <= 3; ++read) {
        // The function removes entries from the vector it is given, so each read needs a fresh
        // copy of the directory.
        auto entries = directory;
        keep_verified_directory_entries(entries);
        ASSERT_EQ(entries.size(), 3u);
        EXPECT_EQ(entries[1].post_id, post_id_of(4));
        // The five entries cost three checks: entry 1 once for both copies, the foreign one, and
        // entry 4. The one with the off-curve key is dropped before any signature is checked, so
        // it does not count.
        EXPECT_EQ(directory_entry_signature_checks() - before, 3u) << "after read " << read;
        // One more warning per read, even though the verdict comes from memory after the first:
        // remembering saves the check but not the log line.
        EXPECT_EQ(capture.events_with("dropping global directory entry with an invalid signature").size(),
                  static_cast<std::size_t>(read));
        EXPECT_EQ(capture.events_with("dropping global directory entry with an invalid author_pubkey").size(),
                  static_cast<std::size_t>(read));
    }
    // An entry changed after signing is a new record: checked, and dropped.
    auto entries = directory;
    // Only the first of the two equal entries is changed. Its copy at the end keeps the remembered
    // verdict, so two entries remain, and the altered one accounts for the fourth check.
    entries[0].title = "Changed after signing";
    keep_verified_directory_entries(entries);
    EXPECT_EQ(entries.size(), 2u);
    EXPECT_EQ(directory_entry_signature_checks() - before, 4u);
}

// A verdict is remembered for a record as it was signed: the same record with any one field
// changed is a record of its own, checked (and dropped) anew.
TEST_F(Verification, ARecordChangedInAnyFieldIsCheckedAgain)
{
    using ChangeHeader = void (*)(PostMetadataHeader&);
    // Each change leaves the signature as it was, or damages only the signature, so every changed
    // header must fail. A field left out of the remembered digest would show up as a header
    // wrongly kept without a check.
    const std::pair<const char*, ChangeHeader> header_changes[] = {
        {"post_id", [](PostMetadataHeader& h) { h.post_id[15] ^= 1; }},
        {"title", [](PostMetadataHeader& h) { h.title += "!"; }},
        {"summary", [](PostMetadataHeader& h) { h.summary += "!"; }},
        {"post_contract_id", [](PostMetadataHeader& h) { h.post_contract_id += "x"; }},
        {"published_at", [](PostMetadataHeader& h) { ++h.published_at; }},
        {"signature", [](PostMetadataHeader& h) { h.signature[0] ^= 1; }},
        // Texts that trade characters across their border hash apart as well.
        {"title into summary",
         [](PostMetadataHeader& h) {
             // Turns "Post 1" and "Summary 1" into "Post " and "1Summary 1", which are the same
             // characters when joined. The summary has to be built first, because the next line
             // removes the character it takes.
             h.summary = h.title.back() + h.summary;
             h.title.pop_back();
         }},
    };
    const auto header = signed_header(publisher, 1, 10);
    ContentIndexState index;
    index.posts = {header};
    // Puts the verdict on the unchanged header into the memory, so that in the loop below only the
    // changed one can add to the count.
    ASSERT_EQ(decode_verified_content_index(kestrune_types::encode(index), publisher.public_key())->size(), 1u);
    for (const auto& [field, change] : header_changes) {
        // A fresh copy for each field, so that changes do not pile up and each case tests one
        // field alone.
        auto changed = header;
        change(changed);
        index.posts = {header, changed};
        const auto before = header_signature_checks();
        const auto kept = decode_verified_content_index(kestrune_types::encode(index), publisher.public_key());
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->size(), 1u) << field;
        // The original is recalled and the changed header is checked, which makes exactly one. A
        // count of zero would mean that the changed header had been taken for the original.
        EXPECT_EQ(header_signature_checks() - before, 1u) << field;
    }

    using ChangeEntry = void (*)(GlobalDirectoryEntry&);
    // Static because the lambdas below become plain function pointers and so cannot capture a
    // local variable. It has to be a real key: an off-curve one would be dropped without a
    // signature check, and the count below would stay at zero.
    static const keys::DelegateKeys someone = keys::DelegateKeys::generate();
    const std::pair<const char*, ChangeEntry> entry_changes[] = {
        {"post_id", [](GlobalDirectoryEntry& e) { e.post_id[15] ^= 1; }},
        {"author_pubkey", [](GlobalDirectoryEntry& e) { e.author_pubkey = someone.public_key(); }},
        {"author_display_name", [](GlobalDirectoryEntry& e) { e.author_display_name += "!"; }},
        {"title", [](GlobalDirectoryEntry& e) { e.title += "!"; }},
        {"summary", [](GlobalDirectoryEntry& e) { e.summary += "!"; }},
        {"post_contract_id", [](GlobalDirectoryEntry& e) { e.post_contract_id += "x"; }},
        {"published_at", [](GlobalDirectoryEntry& e) { ++e.published_at; }},
        {"signature", [](GlobalDirectoryEntry& e) { e.signature[0] ^= 1; }},
    };
    const auto entry = signed_entry(publisher, 2, 20);
    std::vector<GlobalDirectoryEntry> entries = {entry};
    // As with the header, the first pass remembers the good verdict, so the loop counts only the
    // altered entry.
    keep_verified_directory_entries(entries);
    ASSERT_EQ(entries.size(), 1u);
    for (const auto& [field, change] : entry_changes) {
        auto changed = entry;
        change(changed);
        // The vector is filled anew each time, since the call below removes the altered entry from
        // it.
        entries = {entry, changed};
        const auto before = directory_entry_signature_checks();
        keep_verified_directory_entries(entries);
        EXPECT_EQ(entries.size(), 1u) << field;
        EXPECT_EQ(directory_entry_signature_checks() - before, 1u) << field;
    }
}

// The field limits apply to what verified as it was signed: the signature covers the whole
// text, the reader keeps the start of it.
TEST_F(Verification, WhatVerifiesIsFittedToTheFieldLimits)
{
    // Sets the long texts first and signs last, so the signature covers the text at full length.
    // Were the reader to shorten before verifying, these headers would fail.
    auto signed_with = [&](std::uint8_t seed, std::string title, std::string post_contract_id) {
        PostMetadataHeader header = post_of<PostMetadataHeader>(seed, seed);
        header.title = std::move(title);
        header.post_contract_id = std::move(post_contract_id);
        header.signature = publisher.sign(kestrune_types::header_signable_bytes(header));
        return header;
    };
    ContentIndexState index;
    // The two contract ids sit on either side of the limit: 44 characters are accepted and 45 are
    // not. A title that is too long is shortened, but an id is never cut, since a shortened id
    // would be a different one; its header is dropped.
    index.posts = {signed_with(1, std::string(4000, 't'), "Contract1"), signed_with(2, "Named", std::string(45, 'C')),
                   signed_with(3, "Kept", std::string(44, 'C'))};
    auto headers = decode_verified_content_index(kestrune_types::encode(index), publisher.public_key());
    ASSERT_TRUE(headers);
    EXPECT_EQ(titles_of(*headers), (std::vector<std::string>{std::string(limits::title_bytes, 't'), "Kept"}));
    const auto contractless = capture.events_with(
        "dropping remote post headers whose post_contract_id names no contract");
    ASSERT_EQ(contractless.size(), 1u);
    EXPECT_EQ(contractless[0].field("dropped"), "1");
    // The header with the long id carries a good signature, so it must be counted under its own
    // warning and not among the invalid signatures.
    EXPECT_TRUE(capture.events_with(dropped_unsigned).empty());

    GlobalDirectoryEntry long_named = signed_entry(publisher, 1, 10);
    long_named.author_display_name = std::string(1000, 'n');
    // signed_entry signed the short name, so the entry needs a new signature after the change.
    // Without it the entry would be dropped for its signature and the limit would go untested.
    long_named.signature = publisher.sign(kestrune_types::global_directory_entry_signable_bytes(long_named));
    GlobalDirectoryEntry contractless_entry = signed_entry(publisher, 2, 20);
    contractless_entry.post_contract_id = std::string(45, 'C');
    contractless_entry.signature = publisher.sign(
        kestrune_types::global_directory_entry_signable_bytes(contractless_entry));
    std::vector<GlobalDirectoryEntry> entries = {long_named, contractless_entry};
    keep_verified_directory_entries(entries);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].author_display_name, std::string(limits::display_name_bytes, 'n'));
    EXPECT_EQ(capture.events_with("dropping global directory entries whose post_contract_id names no contract").size(),
              1u);

    // A profile's title is cut to the limit for display names, not to the one for post titles.
    auto long_profile = check_remote_profile(signed_profile(publisher, std::string(1000, 'n')), publisher.public_key());
    ASSERT_TRUE(long_profile) << long_profile.error().chain_text();
    EXPECT_EQ(long_profile->title, std::string(limits::display_name_bytes, 'n'));
    PublisherProfile contractless_avatar = signed_profile(publisher, "Name");
    // An avatar key that is too long makes the whole profile fail, unlike the long title above,
    // which is only shortened.
    contractless_avatar.avatar_freenet_key = std::string(45, 'A');
    contractless_avatar.signature = publisher.sign(contractless_avatar.signable_bytes());
    auto refused = check_remote_profile(contractless_avatar, publisher.public_key());
    ASSERT_FALSE(refused);
    // The refusal is reported as a decoding failure, although the signature over this profile is
    // good.
    EXPECT_EQ(refused.error().message(), "decoding remote PublisherProfileContract state");
}

// Stands in for the digest of a record: equal numbers give equal digests, and different numbers
// give different ones.
VerdictMemory::Digest digest(std::uint8_t n)
{
    VerdictMemory::Digest d{};
    d.fill(n);
    return d;
}

// Scopes are what keep one publisher's verdicts apart from another's; here a number is enough to
// tell them apart.
VerdictMemory::Scope scope(std::uint8_t n)
{
    VerdictMemory::Scope s{};
    s.fill(n);
    return s;
}

// Derives the verdict from the number, odd for good and even for bad, so an expected result can be
// read off the digest: {1, 2} gives true and false.
std::vector<std::pair<VerdictMemory::Digest, bool>> verified(std::initializer_list<std::uint8_t> digests)
{
    std::vector<std::pair<VerdictMemory::Digest, bool>> verdicts;
    for (auto n : digests) verdicts.emplace_back(digest(n), n % 2 == 1);
    return verdicts;
}

// The capacity of 4 leaves room for the two verdicts of scope 1 and two more. Which scopes go is
// decided by how recently they were remembered.
TEST(VerdictMemory, HoldsAtMostItsCapacityAndKeepsTheScopesInUse)
{
    VerdictMemory verdicts(4);
    const VerdictMemory::ScopeRead first{scope(1), verified({1, 2})};
    verdicts.remember({&first, 1});
    // Answers come back one per digest, in the order asked. An empty answer means not known, which
    // differs from false, a remembered bad signature.
    EXPECT_EQ(verdicts.recall(scope(1), std::vector{digest(1), digest(2), digest(3)}),
              (std::vector<std::optional<bool>>{true, false, std::nullopt}));
    EXPECT_EQ(verdicts.recall(scope(2), std::vector{digest(1)}), (std::vector<std::optional<bool>>{std::nullopt}))
        << "another publisher's verdicts are its own";
    // Thirty scopes pass through with one verdict each, far more than fit beside scope 1.
    for (std::uint8_t n = 10; n < 40; ++n) {
        const VerdictMemory::ScopeRead other{scope(n), verified({n})};
        verdicts.remember({&other, 1});
        // Renews scope 1 after each newcomer. Without this it would become the oldest and be
        // dropped as the others arrive.
        verdicts.remember({&first, 1});  // in use all along
        EXPECT_LE(verdicts.size(), 4u);
    }
    EXPECT_EQ(verdicts.recall(scope(1), std::vector{digest(1), digest(2)}),
              (std::vector<std::optional<bool>>{true, false}));
    // The earliest newcomer has been pushed out, while the latest, 39, is still there with the
    // verdict true, as its number is odd.
    EXPECT_EQ(verdicts.recall(scope(10), std::vector{digest(10)}), (std::vector<std::optional<bool>>{std::nullopt}));
    EXPECT_EQ(verdicts.recall(scope(39), std::vector{digest(39)}), (std::vector<std::optional<bool>>{true}));
}

// What one read takes together is never dropped, however far beyond the floor it goes, and
// the memory keeps room for twice as much; a scope forgets what none of its last reads met.
TEST(VerdictMemory, AReadBeyondTheFloorIsKeptWholeAndRecordsThatLeftAScopeGo)
{
    VerdictMemory verdicts(2);
    // One read over two scopes, 3 + 2 = 5 verdicts, against a floor of 2.
    const std::vector<VerdictMemory::ScopeRead> home = {{scope(1), verified({1, 2, 3})}, {scope(2), verified({4, 5})}};
    verdicts.remember(home);
    EXPECT_EQ(verdicts.size(), 5u);
    const VerdictMemory::ScopeRead page{scope(3), verified({6, 7, 8})};
    verdicts.remember({&page, 1});
    // The largest read so far took 5, which leaves room for 10. 5 + 3 = 8 fits, so the page pushes
    // out nothing.
    EXPECT_EQ(verdicts.size(), 8u) << "within twice the largest read";
    verdicts.remember(home);
    EXPECT_EQ(verdicts.recall(scope(1), std::vector{digest(3)}), (std::vector<std::optional<bool>>{true}));
    EXPECT_EQ(verdicts.recall(scope(2), std::vector{digest(4)}), (std::vector<std::optional<bool>>{false}));

    // A pushed update lists one header: the others stay for the next reads.
    const VerdictMemory::ScopeRead update{scope(1), verified({9})};
    // Stops one short of reads_kept. Digest 1 was last met in the second read of home, which is
    // then still among the last reads_kept reads of scope 1.
    for (std::uint32_t read = 1; read < VerdictMemory::reads_kept; ++read) verdicts.remember({&update, 1});
    EXPECT_EQ(verdicts.recall(scope(1), std::vector{digest(1), digest(9)}),
              (std::vector<std::optional<bool>>{true, true}));
    // This read makes it reads_kept updates in a row without digest 1, so that verdict is
    // forgotten. Digest 9 was in each of them and stays.
    verdicts.remember({&update, 1});
    EXPECT_EQ(verdicts.recall(scope(1), std::vector{digest(1), digest(9)}),
              (std::vector<std::optional<bool>>{std::nullopt, true}));
}

// The middle case has both faults and expects the decoding message, which fixes the order: the
// state is decoded before the key is looked at.
TEST_F(Verification, ContentIndexErrors)
{
    ContentIndexState index;
    index.posts = {signed_header(publisher, 1, 10)};
    const auto good_state = kestrune_types::encode(index);
    const std::vector<std::uint8_t> not_an_index = {0x01};
    struct Case {
        const char* what;
        std::vector<std::uint8_t> state;
        kestrune_types::PublicKey key;
        std::string message;
    } cases[] = {
        {"undecodable state", not_an_index, publisher.public_key(), "decoding remote ContentIndexContract state"},
        {"undecodable state and a bad key", not_an_index, off_curve_key(),
         "decoding remote ContentIndexContract state"},
        {"key off the curve", good_state, off_curve_key(), "author_pubkey is not a valid Ed25519 verifying key"},
    };
    for (const Case& c : cases) {
        auto headers = decode_verified_content_index(c.state, c.key);
        ASSERT_FALSE(headers) << c.what;
        EXPECT_EQ(headers.error().message(), c.message) << c.what;
        // The message names the step that failed, and the underlying reason has to be attached as
        // a cause.
        EXPECT_FALSE(headers.error().causes().empty()) << c.what;
    }
}

// Good and bad indexes are mixed in one call. A failure must stay in its own slot, and the results
// must line up with the input positions.
TEST_F(Verification, IndexesCheckedTogetherEachKeepTheirOwnOutcome)
{
    ContentIndexState by_publisher;
    by_publisher.posts = {signed_header(publisher, 1, 10), signed_header(other, 2, 20)};
    ContentIndexState by_other;
    by_other.posts = {signed_header(other, 3, 30)};
    const auto publisher_state = kestrune_types::encode(by_publisher);
    const auto other_state = kestrune_types::encode(by_other);
    const std::vector<std::uint8_t> not_an_index = {0x01};
    // The first and last share one state but are read under different keys, so each keeps the
    // header that the other drops: "Post 1" for the publisher and "Post 2" for the other key.
    const std::vector<FetchedContentIndex> indexes = {
        {publisher_state, publisher.public_key()},
        {not_an_index, publisher.public_key()},
        {other_state, off_curve_key()},
        {other_state, other.public_key()},
        {publisher_state, other.public_key()},
    };
    auto outcomes = decode_verified_content_indexes(indexes);
    ASSERT_EQ(outcomes.size(), indexes.size());
    ASSERT_TRUE(outcomes[0]);
    EXPECT_EQ(titles_of(*outcomes[0]), (std::vector<std::string>{"Post 1"}));
    ASSERT_FALSE(outcomes[1]);
    EXPECT_EQ(outcomes[1].error().message(), "decoding remote ContentIndexContract state");
    ASSERT_FALSE(outcomes[2]);
    EXPECT_EQ(outcomes[2].error().message(), "author_pubkey is not a valid Ed25519 verifying key");
    ASSERT_TRUE(outcomes[3]);
    EXPECT_EQ(titles_of(*outcomes[3]), (std::vector<std::string>{"Post 3"}));
    ASSERT_TRUE(outcomes[4]);
    EXPECT_EQ(titles_of(*outcomes[4]), (std::vector<std::string>{"Post 2"}));

    std::vector<std::string> warned_for;
    for (const auto& warning : capture.events_with(dropped_unsigned)) {
        warned_for.push_back(warning.field("author_pubkey").value_or(""));
    }
    // Warnings follow the input order and come only from the first and last index. The fourth
    // drops nothing and so logs nothing, and the two failed ones report an error instead.
    EXPECT_EQ(warned_for, (std::vector<std::string>{kestrune::hex::encode(publisher.public_key()),
                                                    kestrune::hex::encode(other.public_key())}));
    EXPECT_TRUE(decode_verified_content_indexes({}).empty());
}

// The key is a point of the curve and so passes as a key. The refusal has to come from the
// signature check, which is why the index gives an empty list and not a key error.
TEST_F(Verification, SmallOrderKeysAreRefusedEverywhere)
{
    PostMetadataHeader header = signed_header(publisher, 1, 10);
    header.signature = equation_only_signature();
    ContentIndexState index;
    index.posts = {header};
    auto headers = decode_verified_content_index(kestrune_types::encode(index), small_order_key());
    ASSERT_TRUE(headers);
    EXPECT_TRUE(headers->empty());

    GlobalDirectoryEntry entry = signed_entry(publisher, 1, 10);
    entry.author_pubkey = small_order_key();
    entry.signature = equation_only_signature();
    std::vector<GlobalDirectoryEntry> entries = {entry};
    keep_verified_directory_entries(entries);
    EXPECT_TRUE(entries.empty());

    PublisherProfile profile = signed_profile(publisher, "Name");
    profile.author_pubkey = small_order_key();
    profile.signature = equation_only_signature();
    // Shows that the forged signature really fits the looser rule. Without this, the refusal below
    // could come from a badly built signature and would prove nothing about the strict rule.
    ASSERT_TRUE(profile.verify_signature()) << "the profile contract's own rule lets it pass";
    // The key fetched for is the same small-order key, so the comparison of keys passes and the
    // signature check is reached.
    auto checked = check_remote_profile(profile, small_order_key());
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message(),
              "remote PublisherProfileContract signature verification failed - refusing to trust it");
}

TEST_F(Verification, DirectoryKeepsEntriesSignedByTheirAuthors)
{
    GlobalDirectoryEntry off_curve = signed_entry(publisher, 2, 20);
    off_curve.author_pubkey = off_curve_key();
    GlobalDirectoryEntry foreign = signed_entry(other, 3, 30);
    foreign.author_pubkey = publisher.public_key();
    std::vector<GlobalDirectoryEntry> entries = {signed_entry(publisher, 1, 10), off_curve, foreign,
                                                 signed_entry(other, 4, 40)};
    keep_verified_directory_entries(entries);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].post_id, post_id_of(1));
    EXPECT_EQ(entries[1].post_id, post_id_of(4));

    const auto bad_key = capture.events_with("dropping global directory entry with an invalid author_pubkey");
    ASSERT_EQ(bad_key.size(), 1u);
    EXPECT_EQ(bad_key[0].field("author_pubkey"), kestrune::hex::encode(off_curve_key()));
    // The warning about a bad key carries only the key, while the one about a bad signature also
    // names the post.
    EXPECT_EQ(bad_key[0].field("post_id"), std::nullopt);
    const auto bad_signature = capture.events_with("dropping global directory entry with an invalid signature");
    ASSERT_EQ(bad_signature.size(), 1u);
    EXPECT_EQ(bad_signature[0].field("post_id"), kestrune::hex::encode(post_id_of(3)));
    // The logged key is the one the entry claims, not that of the real signer, which the entry
    // does not reveal.
    EXPECT_EQ(bad_signature[0].field("author_pubkey"), kestrune::hex::encode(publisher.public_key()));
}

// Large enough to be checked on several threads: every record still gets its own verdict,
// and what is kept and what is warned about keep the stored order.
TEST_F(Verification, LargeStatesAreCheckedWholeAndInOrder)
{
    constexpr std::uint64_t count = 600;
    // Hits 7, 57 and so on up to 557, twelve in all. The off-curve rule hits seven others from 3
    // to 585, and the two never meet below 600, so 581 entries and 588 headers should be kept.
    auto is_foreign = [](std::uint64_t i) { return i % 50 == 7; };
    auto is_off_curve = [](std::uint64_t i) { return i % 97 == 3; };
    std::vector<GlobalDirectoryEntry> entries;
    ContentIndexState index;
    std::vector<std::uint64_t> expected_kept;
    std::vector<std::string> expected_foreign_ids;
    std::size_t expected_off_curve = 0;
    std::vector<std::uint64_t> expected_headers;
    for (std::uint64_t i = 0; i < count; ++i) {
        // Seeds repeat after 256, so post ids and titles do too: 7 and 263 share an id. The time i
        // is unique and is what identifies a record in the comparisons below.
        const auto seed = static_cast<std::uint8_t>(i % 256);
        GlobalDirectoryEntry entry = signed_entry(is_foreign(i) ? other : publisher, seed, i);
        if (is_foreign(i)) entry.author_pubkey = publisher.public_key();
        if (is_off_curve(i)) entry.author_pubkey = off_curve_key();
        entries.push_back(entry);
        index.posts.push_back(signed_header(is_foreign(i) ? other : publisher, seed, i));
        // Headers carry no author key of their own, so the off-curve rule has no effect on the
        // index and only foreign signatures are left out.
        if (!is_foreign(i)) expected_headers.push_back(i);
        // Tests the key first, in line with the function under test, which never gets to the
        // signature of an entry whose key is unusable.
        if (is_off_curve(i))
            ++expected_off_curve;
        else if (is_foreign(i))
            expected_foreign_ids.push_back(kestrune::hex::encode(post_id_of(seed)));
        else
            expected_kept.push_back(i);
    }

    keep_verified_directory_entries(entries);
    std::vector<std::uint64_t> kept;
    for (const auto& entry : entries) kept.push_back(entry.published_at);
    EXPECT_EQ(kept, expected_kept);
    std::vector<std::string> warned_ids;
    for (const auto& warning : capture.events_with("dropping global directory entry with an invalid signature")) {
        warned_ids.push_back(warning.field("post_id").value_or(""));
    }
    // Compares whole lists and not just counts, so warnings written in the order in which threads
    // finish would fail here.
    EXPECT_EQ(warned_ids, expected_foreign_ids);
    EXPECT_EQ(capture.events_with("dropping global directory entry with an invalid author_pubkey").size(),
              expected_off_curve);

    auto headers = decode_verified_content_index(kestrune_types::encode(index), publisher.public_key());
    ASSERT_TRUE(headers) << headers.error().chain_text();
    std::vector<std::uint64_t> kept_headers;
    for (const auto& header : *headers) kept_headers.push_back(header.published_at);
    EXPECT_EQ(kept_headers, expected_headers);
}

// The first profile has a good signature by its own author, so only the comparison with the key it
// was fetched for can refuse it. The second names the right key and fails on its signature.
TEST_F(Verification, ProfileMustNameTheKeyAndCarryItsSignature)
{
    PublisherProfile retitled = signed_profile(publisher, "Name");
    retitled.title = "Other name";
    struct Case {
        const char* what;
        PublisherProfile profile;
        kestrune_types::PublicKey fetched_for;
        std::string message;
    } cases[] = {
        {"signed correctly by another key", signed_profile(other, "Name"), publisher.public_key(),
         "remote profile's author_pubkey field doesn't match the pubkey it was fetched for"},
        {"changed after signing", retitled, publisher.public_key(),
         "remote PublisherProfileContract signature verification failed - refusing to trust it"},
    };
    for (const Case& c : cases) {
        auto checked = check_remote_profile(c.profile, c.fetched_for);
        ASSERT_FALSE(checked) << c.what;
        EXPECT_EQ(checked.error().message(), c.message) << c.what;
    }

    PublisherProfile off_curve = signed_profile(publisher, "Name");
    off_curve.author_pubkey = off_curve_key();
    // Both keys are the same off-curve value, so the comparison passes and the refusal comes from
    // the key itself being invalid.
    auto checked = check_remote_profile(off_curve, off_curve_key());
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message(), "author_pubkey is not a valid Ed25519 verifying key");

    auto good = check_remote_profile(signed_profile(publisher, "Name"), publisher.public_key());
    ASSERT_TRUE(good) << good.error().chain_text();
    // The accepted result holds only the title, description, avatar key and author key; the
    // signature, time and index contract id of the signed profile are not part of it.
    EXPECT_EQ(*good, (RemoteProfile{"Name", "A bio", "AvatarKey", publisher.public_key()}));
}

}  // namespace
}  // namespace kestrune_delegate::contracts
