#include "colliding_ids.h"

#include <contract_support/contract_support.h>

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>

namespace contract_tests {
namespace {

using kestrune_types::PostId;

// Inserts and questions interleaved, against std::set: ids drawn at random (the table), and ids
// that all fall on one slot of the table (the tree it moves to).
TEST(PostIdSet, AnswersAsASetWhateverTheIds)
{
    std::mt19937_64 random(11);
    auto random_id = [&](uint64_t range) {
        PostId id{};
        const uint64_t n = random() % range;
        for (size_t i = 0; i < 8; ++i) id[i] = uint8_t(n >> (8 * i));
        id[15] = uint8_t(random() % 3);
        return id;
    };
    auto colliding = [&](uint64_t range) { return colliding_post_id(random() % range); };
    for (auto next_id : {std::function<PostId(uint64_t)>(random_id), std::function<PostId(uint64_t)>(colliding)}) {
        contract_support::PostIdSet set(100);
        std::set<PostId> expected;
        for (int step = 0; step < 5000; ++step) {
            const PostId id = next_id(3000);
            if (random() % 2 == 0) {
                ASSERT_EQ(set.insert(id), expected.insert(id).second) << step;
            } else {
                ASSERT_EQ(set.contains(id), expected.contains(id)) << step;
            }
        }
    }
}

}  // namespace
}  // namespace contract_tests
