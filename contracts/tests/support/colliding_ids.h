// Post ids that all fall on one slot of contract_support::PostIdSet's table: their two words
// (their bytes as the set reads them) mix to one value under the set's hash, whatever the
// table's size. A hostile peer or publisher could choose ids like these.
#pragma once

#include <kestrune_types/records.h>

#include <cstdint>
#include <cstring>

namespace contract_tests {

inline kestrune_types::PostId colliding_post_id(uint64_t n)
{
    // The set mixes first ^ (second * 0x9e3779b97f4a7c15) before it multiplies again.
    const uint64_t second = n;
    const uint64_t first = 0x0123456789abcdef ^ (second * 0x9e3779b97f4a7c15);
    kestrune_types::PostId id{};
    std::memcpy(id.data(), &first, 8);
    std::memcpy(id.data() + 8, &second, 8);
    return id;
}

}  // namespace contract_tests
