// The loaded modules kept within their bound in bytes, the least recently used going first.
#include "contract_runner.h"
#include "wat.h"

#include <gtest/gtest.h>

namespace localnode {
namespace {

// Hashes that differ only in their first byte, enough for distinct keys.
freenet_keys::Hash32 hash_of(std::uint8_t n)
{
    freenet_keys::Hash32 hash{};
    hash[0] = n;
    return hash;
}

TEST(LoadedModules, LetsTheLeastRecentlyUsedGoOnceTheBoundIsPassed)
{
    // One real module serves under every hash. The weight is passed separately to add, so the
    // module's own size plays no part in the sums below.
    const auto module = std::make_shared<const wasm_host::ContractModule>(
        wasm_host::ContractModule::load(wasm_host::testing::wat_to_wasm(wasm_host::testing::read_text_file(MIRROR_WAT)))
            .value());
    const struct {
        const char* name;
        std::vector<std::uint8_t> added;  // each of weight 10, in this order
        std::vector<std::uint8_t> used;   // found after all were added
        std::uint8_t last;                // added last
        std::vector<std::uint8_t> kept;
    } cases[] = {
        {"within the bound", {1, 2}, {}, 3, {1, 2, 3}},
        {"the oldest goes", {1, 2, 3}, {}, 4, {2, 3, 4}},
        {"a module used again stays", {1, 2, 3}, {1}, 4, {1, 3, 4}},
        {"added again counts once", {1, 2, 1}, {}, 3, {1, 2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoadedModules loaded(30);
        for (const std::uint8_t n : c.added) loaded.add(hash_of(n), module, 10);
        for (const std::uint8_t n : c.used) EXPECT_TRUE(loaded.find(hash_of(n)));
        loaded.add(hash_of(c.last), module, 10);
        // Size and bytes together with a successful find for each kept hash show that nothing else
        // remains.
        EXPECT_EQ(loaded.size(), c.kept.size());
        EXPECT_EQ(loaded.bytes(), 10 * c.kept.size());
        for (const std::uint8_t n : c.kept) EXPECT_TRUE(loaded.find(hash_of(n))) << int(n);
    }
}

TEST(LoadedModules, KeepsOneModuleAboveTheBoundUntilTheNextAndForgetsOnRequest)
{
    const auto module = std::make_shared<const wasm_host::ContractModule>(
        wasm_host::ContractModule::load(wasm_host::testing::wat_to_wasm(wasm_host::testing::read_text_file(MIRROR_WAT)))
            .value());
    LoadedModules loaded(30);
    loaded.add(hash_of(1), module, 10);
    // The total becomes 60, so 1 goes. The remaining 50 is still above 30, but the newest module
    // is kept even when it exceeds the bound alone.
    loaded.add(hash_of(2), module, 50);
    EXPECT_FALSE(loaded.find(hash_of(1)));
    EXPECT_TRUE(loaded.find(hash_of(2)));
    // Now 2 is the older one and the total is 60 again, so it leaves and only the 10 of module 3
    // remains.
    loaded.add(hash_of(3), module, 10);
    EXPECT_FALSE(loaded.find(hash_of(2)));
    loaded.remove(hash_of(3));
    EXPECT_EQ(loaded.size(), 0u);
    EXPECT_EQ(loaded.bytes(), 0u);
}

}  // namespace
}  // namespace localnode
