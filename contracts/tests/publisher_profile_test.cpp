/*
 * Checks which profiles the publisher profile contract accepts, which one survives an update, and
 * how summaries and deltas are formed. The parameters are the owner's raw public key, so most
 * cases pair a profile signed by ada with the parameters of ada or bob. Expected states are
 * compared as encoded bytes, signature included.
 */
#include "contract_under_test.h"
#include "signer.h"
#include "wat.h"

#include <publisher_profile_contract/publisher_profile_contract.h>

#include <gtest/gtest.h>

namespace contract_tests {
namespace {

using kestrune_types::PublisherProfile;
using wasm_host::testing::hex;

// A signer whose profiles belong to its own key.
struct ProfileSigner : Signer {
    using Signer::Signer;

    // A profile of this key, signed by it.
    PublisherProfile profile(uint64_t updated_at, std::string title = "Ada") const
    {
        PublisherProfile profile;
        profile.author_pubkey = public_key;
        profile.title = std::move(title);
        profile.description = "writes";
        profile.content_index_contract_id = "index";
        profile.updated_at = updated_at;
        // Signing has to come last, because a field changed afterwards no longer matches the
        // signature.
        return sign(profile);
    }
};

const ProfileSigner ada(1);
const ProfileSigner bob(2);

Bytes encoded(const PublisherProfile& profile) { return kestrune_types::encode(profile); }

TEST(PublisherProfileContract, ValidatesTheOwnerAndTheSignature)
{
    // The variants below start as copies of this profile and keep its signature unless they alter
    // it, so each one tests a single change.
    PublisherProfile good = ada.profile(10);
    PublisherProfile renamed = good;
    renamed.title = "Eve";
    PublisherProfile with_avatar = good;
    with_avatar.avatar_freenet_key = "avatar";
    PublisherProfile not_a_point = good;
    // The case below passes these same 32 bytes as parameters, so a mismatch between owner and
    // parameters cannot be why the profile is refused.
    not_a_point.author_pubkey.fill(0);
    not_a_point.author_pubkey[0] = 2;  // y = 2 has no x on the curve
    PublisherProfile bad_s = good;
    // The last 32 bytes of an Ed25519 signature hold s in little-endian order, so byte 63 is the
    // most significant: 0xFF there makes s at least 255 * 2^248, while the group order is just
    // above 2^252.
    bad_s.signature[63] = 0xFF;  // s far above the group order

    struct Case {
        const char* what;
        Bytes parameters;
        PublisherProfile profile;
        Validity::Kind expected;
    } cases[] = {
        {"signed by its owner", ada.parameters(), good, Validity::Kind::valid},
        {"another instance's key", bob.parameters(), good, Validity::Kind::invalid},
        {"parameters of 31 bytes", Bytes(good.author_pubkey.begin(), good.author_pubkey.end() - 1), good,
         Validity::Kind::invalid},
        {"a field changed after signing", ada.parameters(), renamed, Validity::Kind::invalid},
        {"an avatar added after signing", ada.parameters(), with_avatar, Validity::Kind::invalid},
        {"an author key that is no point", Bytes(not_a_point.author_pubkey.begin(), not_a_point.author_pubkey.end()),
         not_a_point, Validity::Kind::invalid},
        {"a non-canonical s", ada.parameters(), bad_s, Validity::Kind::invalid},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(value_of(publisher_profile().validate(c.parameters, encoded(c.profile))).kind, c.expected) << c.what;
    }
    // State bytes that do not decode as a profile give an error instead of an invalid verdict.
    EXPECT_EQ(error_of(publisher_profile().validate(ada.parameters(), hex("a0"))).kind,
              ContractError::Kind::deserialization);
}

TEST(PublisherProfileContract, KeepsTheNewestValidProfile)
{
    // Time 10 is the pivot of the cases: 9 loses, 10 loses even with another title, and 11 wins.
    PublisherProfile current = ada.profile(10, "current");
    PublisherProfile newer_bad_signature = ada.profile(20, "forged");
    // One flipped bit spoils the signature while time 20 still beats 10, so only the signature
    // check can keep this profile out.
    newer_bad_signature.signature[0] ^= 1;
    struct Case {
        const char* what;
        Bytes state;
        std::vector<StateUpdate> updates;
        PublisherProfile expected;
    } cases[] = {
        {"same time, other title", encoded(current), {state_update(encoded(ada.profile(10, "other")))}, current},
        {"older", encoded(current), {state_update(encoded(ada.profile(9, "older")))}, current},
        {"newer but badly signed", encoded(current), {state_update(encoded(newer_bad_signature))}, current},
        {"newer, of another publisher", encoded(current), {state_update(encoded(bob.profile(30)))}, current},
        {"only a delta", encoded(current), {delta_update(encoded(ada.profile(40)))}, current},
        {"two valid ones into nothing",
         {},
         {state_update(encoded(ada.profile(1, "one"))), state_update(encoded(ada.profile(2, "two")))},
         ada.profile(2, "two")},
        {"newer", encoded(current), {state_update(encoded(ada.profile(11, "newer")))}, ada.profile(11, "newer")},
    };
    for (const Case& c : cases) {
        // Building an expected profile a second time gives the same bytes, because Ed25519
        // signatures are deterministic: the same key and fields yield the same signature.
        EXPECT_EQ(value_of(publisher_profile().update(ada.parameters(), c.state, c.updates)), encoded(c.expected))
            << c.what;
    }
}

TEST(PublisherProfileContract, RefusesUpdatesThatLeaveNoProfile)
{
    EXPECT_EQ(error_of(publisher_profile().update(ada.parameters(), {}, {delta_update(encoded(ada.profile(1)))})).kind,
              ContractError::Kind::invalid_update);
    // Neither side offers a profile here: the stored bytes do not decode, and the update belongs
    // to ada while the parameters name bob.
    EXPECT_EQ(
        error_of(publisher_profile().update(bob.parameters(), hex("ff"), {state_update(encoded(ada.profile(1)))})).kind,
        ContractError::Kind::invalid_update);
    // An undecodable state update fails the whole update even though a valid profile is stored;
    // the post data contract, once filled, ignores such updates.
    EXPECT_EQ(
        error_of(publisher_profile().update(ada.parameters(), encoded(ada.profile(1)), {state_update(hex("a0"))})).kind,
        ContractError::Kind::deserialization);
}

TEST(PublisherProfileContract, SummaryAndDeltaAreTheStateBytes)
{
    // These bytes are no encoded profile, so both operations must hand them back without decoding
    // them. The delta is the whole state whatever the summary says, here ff.
    const Bytes state = hex("0102030405");
    EXPECT_EQ(value_of(publisher_profile().summarize({}, state)), state);
    EXPECT_EQ(value_of(publisher_profile().delta({}, state, hex("ff"))), state);
}

}  // namespace
}  // namespace contract_tests
