// The content index contract: one publisher's post headers, keyed by the publisher's public
// key as parameters. It keeps the union of every list it is given, ordered by publication
// time, and checks structure only: no signatures, no parameters, no related contracts.
//
// State and delta: a ContentIndexState. Summary: the CBOR array [[post ids...],
// last_sequence_num], each id an array of 16 unsigned integers.
#pragma once

#include <contract_io/interface.h>
#include <kestrune_types/records.h>

namespace content_index_contract {

using ContentIndexState = kestrune_types::ContentIndexState;

// The union of both lists (a post id already present is never replaced), in ascending
// `published_at`, ties in ascending `post_id`; the larger sequence number; the current
// publication id.
ContentIndexState merge(ContentIndexState current, const ContentIndexState& incoming);

// The contract's four operations, for the module's exports and for native runs.
const contract_io::Operations& operations();

}  // namespace content_index_contract
