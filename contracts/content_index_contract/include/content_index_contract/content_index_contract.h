// The content index contract: one publisher's post headers, keyed by the publisher's public
// key as parameters. It keeps the union of every list it is given, ordered by publication
// time, and an update adds only headers that the publisher signed: a header new to the state
// whose signature does not verify strictly (as every reader verifies it) against the 32-byte
// key that the parameters are is dropped, the rest of the update still merged. Headers the
// state already holds are not verified again, so a publication costs one verification, not
// one per post; validate checks structure only, so a state given at PUT is kept as it is.
//
// State and delta: a ContentIndexState. Summary: the CBOR array [[post ids...],
// last_sequence_num], each id an array of 16 unsigned integers.
#pragma once

#include <contract_io/interface.h>
#include <kestrune_types/ed25519.h>
#include <kestrune_types/records.h>

#include <optional>

namespace content_index_contract {

using ContentIndexState = kestrune_types::ContentIndexState;
// What the operations decode a state into: a ContentIndexState whose headers stay the bytes
// they came as (written again only when they came in another form than the writer's), so
// that a merge of long lists copies them rather than decoding and writing every text.
using EncodedContentIndex = kestrune_types::EncodedContentIndex;

// The union of both lists (a post id already present is never replaced; where `current`
// holds an id several times the last one stays, among incoming duplicates the first that
// joins), in ascending `published_at`, ties in ascending `post_id`; the larger sequence
// number; the current publication id. An incoming header whose post id is new joins only
// when `publisher` is a key and the header's signature verifies strictly against it.
EncodedContentIndex merge(EncodedContentIndex current, const EncodedContentIndex& incoming,
                          const std::optional<kestrune_types::VerifyingKey>& publisher);

// The key that the parameters are; nothing when they are not 32 bytes or no curve point.
std::optional<kestrune_types::VerifyingKey> publisher_of(contract_io::ByteView parameters);

// The contract's four operations, for the module's exports and for native runs.
const contract_io::Operations& operations();

}  // namespace content_index_contract
