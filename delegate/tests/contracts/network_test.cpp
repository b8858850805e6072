// Reading and publishing through the stand-in node running the real contract modules: the
// content index and the directory as readers see them, records planted on the node that
// must be dropped, the avatar and the profile, and every step's error with the node gone.
#include "contracts/contract_code.h"
#include "contracts/contract_keys.h"
#include "contracts/embedded_packages.h"
#include "contracts/clock.h"
#include "contracts/post_publication.h"
#include "contracts/profile_publication.h"
#include "contracts/remote_reads.h"
#include "log/capture.h"
#include "signed_records.h"
#include "support/stand_in_node.h"
#include "support/temp_dir.h"

#include "run_sync.h"

#include <gtest/gtest.h>
#include <kestrune/hex.h>

namespace kestrune_delegate::contracts {
namespace {

using freenet_api::testing::BackgroundIo;
using freenet_api::testing::run_sync;
using kestrune::Result;
using kestrune_types::Bytes;
using kestrune_types::GlobalDirectoryEntry;
using kestrune_types::PostMetadataHeader;
using namespace testing;

// Far above every payload these tests read.
constexpr std::size_t any_content = 1024 * 1024;

// The values are given by position, so they must stay in the order in which BridgeTiming declares
// its members.
const freenet_bridge::BridgeTiming fast{200,
                                        std::chrono::milliseconds(50),
                                        4,
                                        std::chrono::milliseconds(50),
                                        std::chrono::milliseconds(20000),
                                        std::chrono::milliseconds(5000)};

// A package that does not load is reported as a failure here, at the call that asked for it. The
// embedded packages used below are expected to load.
freenet_keys::SharedContractCode code_of(std::span<const std::uint8_t> package)
{
    auto code = load_code(package);
    EXPECT_TRUE(code);
    return *code;
}

using kestrune::bytes_of;

std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Gives each test a node, a connection, a store and a key pair of its own, so nothing planted in
// one test is seen by another. Members are destroyed in reverse order: the bridge goes before the
// io that runs it and before the node it talks to.
class Network : public ::testing::Test {
protected:
    // The address has to be in the environment before connect_local is called, because the call
    // itself is given none. The variable belongs to the whole process, so two of these fixtures
    // must not be alive at the same time.
    Network()
    {
        ::setenv("KESTRUNE_FREENET_WS_URL", node.url().c_str(), 1);
        auto connected = run(freenet_bridge::FreenetBridge::connect_local(io.executor(), fast));
        EXPECT_TRUE(connected) << connected.error().chain_text();
        bridge = std::move(connected).value();
        auto opened = db::LocalStore::open(dir.path() / "kestrune.sqlite");
        EXPECT_TRUE(opened);
        store = *opened;
    }
    ~Network() override { ::unsetenv("KESTRUNE_FREENET_WS_URL"); }

    template <typename T>
    T run(boost::asio::awaitable<T> task)
    {
        return run_sync(io, std::move(task));
    }

    // Puts a contract as a test plants it, whatever its content; its key.
    freenet_keys::ContractKey plant(std::span<const std::uint8_t> package, Bytes parameters, Bytes state)
    {
        // Goes straight to the bridge and skips the publishing functions, so nothing is signed or
        // checked on this side. After a failed PUT the test carries on with an empty key, already
        // marked as failed.
        auto key = run(bridge->put_new(code_of(package), std::move(parameters), std::move(state)));
        EXPECT_TRUE(key) << key.error().chain_text();
        return key ? *key : freenet_keys::ContractKey{};
    }
    // The user's content index as unlock leaves it: no posts yet.
    freenet_keys::ContractKey put_empty_index(const keys::DelegateKeys& owner)
    {
        // The parameters and the publication id both carry the owner's key, which ties the index
        // to one publisher.
        ContentIndexState index;
        index.publication_id = owner.public_key();
        return plant(embedded::content_index_package(), bytes_of(owner.public_key()), kestrune_types::encode(index));
    }
    ContentIndexState stored_index(const freenet_keys::ContractKey& key)
    {
        // Reads the raw state from the node and decodes it without checking signatures. Tests use
        // it to see what is really stored, where the fetch functions would show the verified part.
        auto state = run(bridge->get_state(key.instance_id));
        EXPECT_TRUE(state && *state);
        return *kestrune_types::decode<ContentIndexState>(**state);
    }
    GlobalDirectoryState stored_directory()
    {
        // The directory's key needs no owner, so it can be derived here without an argument.
        auto state = run(bridge->get_state(global_directory_key()->instance_id));
        EXPECT_TRUE(state && *state);
        return *kestrune_types::decode<GlobalDirectoryState>(**state);
    }
    Result<std::string> publish(const freenet_keys::ContractKey& index_key, std::uint8_t seed, std::string title,
                                std::uint64_t published_at)
    {
        // The seed sets the post id and nothing else; summary and body are built from the title.
        // Publishing again with the same seed is therefore a new publication of the same post.
        return run(publish_post_to_network(*bridge, keys, post_data_code, index_key, post_id_of(seed), title,
                                           "summary of " + title, "# " + title, published_at));
    }

    // Declared first so that it is in place before the other members are made and is still there
    // while they are destroyed. Tests can thus look for warnings from the whole life of the
    // connection.
    log::ScopedCapture capture{"warn"};
    testing_support::StandInNode node;
    testing_support::TempDir dir{"contracts-network"};
    BackgroundIo io;
    std::unique_ptr<freenet_bridge::FreenetBridge> bridge;
    std::shared_ptr<db::LocalStore> store;
    // A fresh key pair for each test stands for the local user, whose posts, profile and avatar
    // are published.
    keys::DelegateKeys keys = keys::DelegateKeys::generate();
    freenet_keys::SharedContractCode post_data_code = code_of(embedded::post_data_package());
};

TEST_F(Network, PublishedPostsReadBackInIndexOrder)
{
    const auto index_key = put_empty_index(keys);
    auto first = publish(index_key, 1, "first", 100);
    ASSERT_TRUE(first) << first.error().chain_text();
    // A post's contract id follows from the post contract's code and the post id alone, so it can
    // be worked out here without asking the node.
    EXPECT_EQ(*first, freenet_keys::ContractKey::for_code(post_data_code->hash(), post_id_of(1)).id_text());
    ASSERT_TRUE(publish(index_key, 2, "same second", 100));
    ASSERT_TRUE(publish(index_key, 3, "clock behind", 50));
    // The index sent replaces the header, but the contract keeps the header it already holds.
    ASSERT_TRUE(publish(index_key, 1, "first again", 100));

    auto headers = run(fetch_remote_posts(*bridge, keys.public_key()));
    ASSERT_TRUE(headers) << headers.error().chain_text();
    // Times decide the order, oldest first: "clock behind" has 50 and leads although it was
    // published third, followed by the two posts with 100. The title "first again" is absent
    // because the header already held was kept.
    EXPECT_EQ(titles_of(*headers), (std::vector<std::string>{"clock behind", "first", "same second"}));
    const ContentIndexState index = stored_index(index_key);
    EXPECT_EQ(index.publication_id, keys.public_key());
    // Four publications give 4 although only three headers are stored: repeating post 1 raised the
    // number as well.
    EXPECT_EQ(index.last_sequence_num, 4u);

    // Position 2 holds "same second", which was published with seed 2. Title, body and post id
    // must therefore all lead back to that one post.
    auto body = run(fetch_remote_post_payload(*bridge, (*headers)[2].post_contract_id, any_content));
    ASSERT_TRUE(body) << body.error().chain_text();
    EXPECT_EQ(text_of(body->content), "# same second");
    EXPECT_EQ(body->post_id, post_id_of(2));
    // The capture starts at warnings, so any event from the contracts code would mean that a
    // genuine header was refused.
    for (const auto& event : capture.events()) {
        EXPECT_NE(event.target, "kestrune_delegate::contracts") << "nothing was dropped: " << event.message;
    }
}

TEST_F(Network, UnpublishedPublishersReadAsEmpty)
{
    const auto stranger = keys::DelegateKeys::generate();
    // A missing index is not an error. The caller gets a successful, empty list, which lets a
    // publisher be followed before they have posted anything.
    auto headers = run(fetch_remote_posts(*bridge, stranger.public_key()));
    ASSERT_TRUE(headers);
    EXPECT_TRUE(headers->empty());
    auto profile = run(fetch_remote_profile(*bridge, stranger.public_key()));
    ASSERT_TRUE(profile);
    // The outer result says the read worked, and the empty optional inside says there is no
    // profile. A failed read would show in the outer layer instead.
    EXPECT_FALSE(*profile);
    auto directory = run(fetch_global_directory(*bridge));
    ASSERT_TRUE(directory);
    EXPECT_TRUE(directory->empty());
    // A key that is no curve point has no contracts either: nothing to verify, so no error.
    auto off_curve = run(fetch_remote_posts(*bridge, off_curve_key()));
    ASSERT_TRUE(off_curve);
    EXPECT_TRUE(off_curve->empty());
}

TEST_F(Network, PlantedHeadersWithBadSignaturesAreDropped)
{
    const auto mallory = keys::DelegateKeys::generate();
    // The header is well formed and correctly signed, but by mallory's key. It is refused because
    // headers are checked against the owner of the index they are found in.
    PostMetadataHeader forged = signed_header(mallory, 2, 20);
    ContentIndexState index;
    index.publication_id = keys.public_key();
    index.posts = {signed_header(keys, 1, 10), forged, signed_header(keys, 3, 30)};
    index.last_sequence_num = 2;
    plant(embedded::content_index_package(), bytes_of(keys.public_key()), kestrune_types::encode(index));

    // The planting succeeded, so the node holds all three headers, and post 2 goes missing in the
    // reader's own check. The genuine posts around it are kept.
    auto headers = run(fetch_remote_posts(*bridge, keys.public_key()));
    ASSERT_TRUE(headers) << headers.error().chain_text();
    EXPECT_EQ(titles_of(*headers), (std::vector<std::string>{"Post 1", "Post 3"}));
    const auto warnings = capture.events_with("dropping remote post headers with an invalid signature");
    // Dropped headers are reported once for the whole index, with their number. The key logged is
    // that of the publisher being read, not of whoever signed the bad header.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].field("dropped"), "1");
    EXPECT_EQ(warnings[0].field("author_pubkey"), kestrune::hex::encode(keys.public_key()));
}

TEST_F(Network, SeveralPublishersAreReadInTheirOrderEachWithOnlyTheirOwnPosts)
{
    const auto mallory = keys::DelegateKeys::generate();
    const auto stranger = keys::DelegateKeys::generate();
    const auto second = keys::DelegateKeys::generate();
    ContentIndexState first_index;
    first_index.publication_id = keys.public_key();
    // One foreign header sits between two genuine ones, so that a drop in this index can be told
    // apart from the untouched second index.
    first_index.posts = {signed_header(keys, 1, 10), signed_header(mallory, 2, 20), signed_header(keys, 3, 30)};
    first_index.last_sequence_num = 2;
    plant(embedded::content_index_package(), bytes_of(keys.public_key()), kestrune_types::encode(first_index));
    ContentIndexState second_index;
    second_index.publication_id = second.public_key();
    second_index.posts = {signed_header(second, 4, 40), signed_header(second, 5, 50)};
    second_index.last_sequence_num = 1;
    plant(embedded::content_index_package(), bytes_of(second.public_key()), kestrune_types::encode(second_index));

    // The order differs from the order of planting, and the publisher without an index is in the
    // middle. Results sorted by key or squeezed together would land in the wrong places.
    const std::vector<kestrune_types::PublicKey> publishers = {second.public_key(), stranger.public_key(),
                                                               keys.public_key()};
    auto posts = run(fetch_remote_posts_of_each(*bridge, publishers));
    ASSERT_EQ(posts.size(), 3u);
    for (const auto& headers : posts) ASSERT_TRUE(headers) << headers.error().chain_text();
    EXPECT_EQ(titles_of(*posts[0]), (std::vector<std::string>{"Post 4", "Post 5"}));
    // The unpublished publisher keeps a place with an empty list, so position i still belongs to
    // key i. PostWatcher::poll_followed relies on this when it pairs results with follows.
    EXPECT_TRUE(posts[1]->empty());
    EXPECT_EQ(titles_of(*posts[2]), (std::vector<std::string>{"Post 1", "Post 3"}));
    const auto warnings = capture.events_with("dropping remote post headers with an invalid signature");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].field("author_pubkey"), kestrune::hex::encode(keys.public_key()));

    // With the node gone there is still one result per publisher, each with its own error, and not
    // a single failure for the whole call.
    node.kill_now();
    auto unreachable = run(fetch_remote_posts_of_each(*bridge, publishers));
    ASSERT_EQ(unreachable.size(), 3u);
    for (const auto& headers : unreachable) {
        ASSERT_FALSE(headers);
        EXPECT_EQ(headers.error().message(), "fetching remote ContentIndexContract state");
    }
}

TEST_F(Network, DirectoryIsNewestFirstAndDropsWhatDoesNotVerify)
{
    GlobalDirectoryEntry first = signed_entry(keys, 1, 100);
    // The signature is emptied to show that publication makes its own: the entry could not pass
    // the later verified read otherwise.
    first.signature = {};  // signed by the publication
    ASSERT_TRUE(run(publish_to_global_directory(*bridge, keys, first)));
    EXPECT_EQ(stored_directory().entries.size(), 1u) << "the first entry puts the directory";

    const auto mallory = keys::DelegateKeys::generate();
    GlobalDirectoryEntry forged = signed_entry(mallory, 2, 200);
    // The author is changed after signing, so the entry names the user while its signature was
    // made with mallory's key.
    forged.author_pubkey = keys.public_key();
    GlobalDirectoryState planted = stored_directory();
    // Put in front because its time of 200 is newer than the 100 of the existing entry, which
    // keeps the planted list newest first.
    planted.entries.insert(planted.entries.begin(), forged);
    ASSERT_TRUE(run(bridge->update_state(*global_directory_key(), kestrune_types::encode(planted))));

    auto entries = run(fetch_global_directory(*bridge));
    ASSERT_TRUE(entries) << entries.error().chain_text();
    // The node holds two entries at this point, but the verified read returns one, and the warning
    // checked below accounts for the other.
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_EQ((*entries)[0].post_id, post_id_of(1));
    EXPECT_EQ(capture.events_with("dropping global directory entry with an invalid signature").size(), 1u);

    // The time 150 lies between the two stored entries, so the new one has to be inserted in the
    // middle and not just added at an end.
    ASSERT_TRUE(run(publish_to_global_directory(*bridge, keys, signed_entry(keys, 3, 150))));
    const GlobalDirectoryState written = stored_directory();
    // The stored list runs 200, 150, 100 and still contains the entry that readers drop. The
    // verified read below returns the last two of these.
    ASSERT_EQ(written.entries.size(), 3u);
    EXPECT_EQ(written.entries[0], forged) << "publication writes fetched entries back unverified";
    EXPECT_EQ(written.entries[1].post_id, post_id_of(3));
    EXPECT_EQ(written.entries[2].post_id, post_id_of(1));

    auto verified = run(fetch_global_directory(*bridge));
    ASSERT_TRUE(verified);
    ASSERT_EQ(verified->size(), 2u) << "the new entry was signed by publication";
    EXPECT_EQ((*verified)[0].post_id, post_id_of(3));
}

TEST_F(Network, ProfileReadsBackVerified)
{
    PublisherProfile initial = signed_profile(keys, "");
    initial.updated_at = 1;
    // Signed again after updated_at was changed, because the helper's signature was made before
    // that change.
    initial.signature = keys.sign(initial.signable_bytes());
    const auto profile_key = plant(embedded::publisher_profile_package(), bytes_of(keys.public_key()),
                                   kestrune_types::encode(initial));
    const auto index_key = put_empty_index(keys);

    // The publication is given the keys of both contracts: it updates the profile's state and
    // writes the index's id into it, as checked further down.
    ASSERT_TRUE(run(publish_profile_to_network(*bridge, keys, index_key, profile_key, "Ada", "Writes", "AvatarText",
                                               now_unix().value())));
    auto profile = run(fetch_remote_profile(*bridge, keys.public_key()));
    ASSERT_TRUE(profile) << profile.error().chain_text();
    ASSERT_TRUE(*profile);
    EXPECT_EQ(**profile, (RemoteProfile{"Ada", "Writes", "AvatarText", keys.public_key()}));

    auto stored = run(bridge->get_state(profile_key.instance_id));
    ASSERT_TRUE(stored && *stored);
    const auto decoded = kestrune_types::decode<PublisherProfile>(**stored);
    EXPECT_EQ(decoded->content_index_contract_id, index_key.id_text());
    // The time was taken just before publishing, so a few seconds may have passed since. The value
    // 1 planted at the start would fail this check, which shows that the state was replaced.
    EXPECT_GE(decoded->updated_at, now_unix().value() - 5);
}

TEST_F(Network, EveryNewAvatarGetsAContractOfItsOwn)
{
    // A few bytes are enough here, as the images are compared only as bytes. What matters is that
    // the two differ, because the content goes into the second avatar's parameters.
    const Bytes first_image = {0x89, 'P', 'N', 'G', 1};
    const Bytes second_image = {0xFF, 0xD8, 0xFF, 2};
    auto first = run(publish_avatar_to_network(*bridge, *store, keys, post_data_code, first_image));
    ASSERT_TRUE(first) << first.error().chain_text();
    const auto avatar_id = avatar_post_id(keys.public_key());
    EXPECT_EQ(*first, freenet_keys::ContractKey::for_code(post_data_code->hash(), avatar_id).id_text())
        << "the first avatar keeps the key of the avatar post id alone";
    // The store's registration moves with each publication: it names the first contract here and
    // the second one further down.
    EXPECT_EQ(known_avatar_key(*store)->value(), *first);

    auto second = run(publish_avatar_to_network(*bridge, *store, keys, post_data_code, second_image));
    ASSERT_TRUE(second) << second.error().chain_text();
    EXPECT_NE(*second, *first);
    // The later avatar's parameters are made from the key and the image, so a new picture leads to
    // a new contract instead of an update of the old one.
    EXPECT_EQ(*second, freenet_keys::ContractKey::for_code(post_data_code->hash(),
                                                           avatar_parameters(keys.public_key(), second_image, false))
                           .id_text());
    EXPECT_EQ(known_avatar_key(*store)->value(), *second);

    // The same key and the same image give the same parameters, so publishing again must succeed
    // on a contract that already exists.
    auto again = run(publish_avatar_to_network(*bridge, *store, keys, post_data_code, second_image));
    ASSERT_TRUE(again) << again.error().chain_text();
    EXPECT_EQ(*again, *second) << "the same image again is the same contract";

    // Replacing the avatar leaves the earlier contract readable, so a profile still naming the old
    // id keeps its picture.
    auto read_first = run(fetch_remote_post_payload(*bridge, *first, any_content));
    auto read_second = run(fetch_remote_post_payload(*bridge, *second, any_content));
    ASSERT_TRUE(read_first && read_second);
    EXPECT_EQ(read_first->content, first_image);
    EXPECT_EQ(read_second->content, second_image);
    // The payload carries the plain avatar post id even though this contract's parameters were
    // made from the image as well.
    EXPECT_EQ(read_second->post_id, avatar_id);
}

TEST_F(Network, PayloadIdsThatDoNotDecodeOrExist)
{
    struct Case {
        std::string id;
        std::string message;
    } cases[] = {
        {"0OIl", R"(decoding post_contract_id "0OIl": )"},
        {"abc\xc3\xa9", "decoding post_contract_id \"abc\xc3\xa9\": "},
        {std::string(45, 'z'), "decoding post_contract_id \"" + std::string(45, 'z') + "\": "},
        {"2", "post contract not found on the network"},
        {"", "post contract not found on the network"},
        {freenet_keys::contract_id_text(freenet_keys::InstanceId{7}), "post contract not found on the network"},
    };
    for (const Case& c : cases) {
        auto payload = run(fetch_remote_post_payload(*bridge, c.id, any_content));
        ASSERT_FALSE(payload) << c.id;
        // Only the start of the message is compared, since the decoder's own reason follows the
        // colon.
        EXPECT_EQ(payload.error().message().substr(0, c.message.size()), c.message) << c.id;
    }
    auto short_id = instance_id_of_text("2");
    ASSERT_TRUE(short_id);
    // In Base58 the digit 1 stands for zero and 2 for one, so "2" decodes to a single byte of
    // value 1.
    EXPECT_EQ(*short_id, freenet_keys::InstanceId{1}) << "a short value fills the id from its first byte";
}

// A payload is taken up to the limit its caller gives and refused beyond, as one that does not
// decode; a state too large to hold an acceptable payload is refused before it is decoded.
TEST_F(Network, PayloadsBeyondTheirLimitAreRefused)
{
    kestrune_types::PostPayload payload;
    payload.post_id = post_id_of(9);
    // 70 * 1024 is 71680 bytes, the size named in the first refusal below.
    payload.content = Bytes(70 * 1024, 'x');
    const auto key = plant(embedded::post_data_package(), bytes_of(payload.post_id), kestrune_types::encode(payload));
    // The limit is inclusive: 71680 is accepted and 71679 refused. In that refusal the payload has
    // been decoded, so its exact size is known. With a limit of 1 the encoded state alone is too
    // large, so the message can give only the limit.
    const struct {
        std::size_t limit;
        std::string cause;  // empty: taken
    } cases[] = {
        {payload.content.size(), ""},
        {payload.content.size() - 1, "content of 71680 bytes is over the limit of 71679"},
        {1, "holds more than 1 bytes of content"},
    };
    for (const auto& c : cases) {
        auto read = run(fetch_remote_post_payload(*bridge, key.id_text(), c.limit));
        if (c.cause.empty()) {
            ASSERT_TRUE(read) << read.error().chain_text();
            EXPECT_EQ(read->content, payload.content);
            continue;
        }
        ASSERT_FALSE(read) << c.limit;
        // Both refusals share the outer message of a payload that does not decode, so callers
        // handle them alike. What tells them apart is in the chain of causes.
        EXPECT_EQ(read.error().message(), "decoding remote PostPayload");
        EXPECT_NE(read.error().chain_text().find(c.cause), std::string::npos) << read.error().chain_text();
    }
}

TEST_F(Network, AnIndexWithoutStateIsStillUpdated)
{
    // The key is derived but no contract is put under it, so the node has nothing to update.
    const auto never_put = *content_index_key_for(keys.public_key());
    auto post = publish(never_put, 1, "t", 1);
    ASSERT_FALSE(post);
    // The error names the second step: the post's body is put first, and the index is updated
    // after that. The body can therefore be read below although the publication as a whole failed.
    EXPECT_EQ(post.error().message(), "updating ContentIndexContract");
    auto body = run(fetch_remote_post_payload(
        *bridge, freenet_keys::ContractKey::for_code(post_data_code->hash(), post_id_of(1)).id_text(), any_content));
    EXPECT_TRUE(body) << "the body stays on the network without an index entry";
}

TEST_F(Network, EveryStepNamesWhatFailedWhenTheNodeIsGone)
{
    // The index is put while the node still answers, so the failures below come from the lost node
    // and not from a missing contract.
    const auto index_key = put_empty_index(keys);
    node.kill_now();
    auto post = publish(index_key, 1, "t", 1);
    ASSERT_FALSE(post);
    // The body is the first thing sent, so the index update is not reached and does not appear in
    // the message.
    EXPECT_EQ(post.error().message(), "publishing PostDataContract");
    auto entry = run(publish_to_global_directory(*bridge, keys, signed_entry(keys, 1, 1)));
    // Publishing an entry begins by reading the directory. The word "current" sets this failure
    // apart from the plain directory read at the end of the test.
    EXPECT_EQ(entry.error().message(), "fetching current GlobalDirectoryContract state");
    auto avatar = run(publish_avatar_to_network(*bridge, *store, keys, post_data_code, Bytes{1}));
    EXPECT_EQ(avatar.error().message(), "publishing avatar PostDataContract");
    // The lookup reads the local store, so it still works without the node. An avatar registered
    // before its PUT would leave the profile pointing at a contract that does not exist.
    EXPECT_FALSE(known_avatar_key(*store)->has_value()) << "nothing is registered before its PUT succeeded";
    // The index's key also stands in the profile's place. Nothing reaches a node here, so any
    // well-formed key will do.
    auto profile = run(publish_profile_to_network(*bridge, keys, index_key, index_key, "n", "b", std::nullopt, 2));
    EXPECT_EQ(profile.error().message(), "updating PublisherProfileContract");
    auto posts = run(fetch_remote_posts(*bridge, keys.public_key()));
    EXPECT_EQ(posts.error().message(), "fetching remote ContentIndexContract state");
    auto remote_profile = run(fetch_remote_profile(*bridge, keys.public_key()));
    EXPECT_EQ(remote_profile.error().message(), "fetching remote PublisherProfileContract state");
    // The id only has to decode, so that the failure comes from the fetch and not from parsing the
    // text.
    auto payload = run(fetch_remote_post_payload(*bridge, index_key.id_text(), any_content));
    EXPECT_EQ(payload.error().message(), "fetching remote PostDataContract state");
    auto directory = run(fetch_global_directory(*bridge));
    EXPECT_EQ(directory.error().message(), "fetching GlobalDirectoryContract state");
}

}  // namespace
}  // namespace kestrune_delegate::contracts
