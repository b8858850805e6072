// The post data contract: one body (a post's Markdown text or a publisher's avatar image),
// keyed by a 16-byte post id as parameters. Write-once: as soon as it holds a state that
// decodes as a payload, every update leaves that state exactly as it is.
//
// State: a PostPayload. Summary: one raw byte, 1 when the state is not empty, else 0.
// Delta: empty, or the whole state.
#pragma once

#include <contract_io/interface.h>
#include <kestrune_types/records.h>

namespace post_data_contract {

using PostPayload = kestrune_types::PostPayload;

const contract_io::Operations& operations();

}  // namespace post_data_contract
