// The publisher profile contract: one publisher's signed profile, keyed by the publisher's
// 32-byte public key as parameters. It accepts only a profile whose `author_pubkey` is that
// key and whose signature verifies with it (PublisherProfile::verify_signature, the
// ordinary Ed25519 check that lets small-order keys and R values pass), and among those
// keeps the newest.
//
// State: a PublisherProfile. Summary and delta: the state's bytes, unchanged.
#pragma once

#include <contract_io/interface.h>
#include <kestrune_types/records.h>

namespace publisher_profile_contract {

using PublisherProfile = kestrune_types::PublisherProfile;

const contract_io::Operations& operations();

}  // namespace publisher_profile_contract
