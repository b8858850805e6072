// The runtime's memories: every one starts zeroed and grows in place, also where it reuses the
// address space of a memory freed before it, whose instance wrote all of it.
#include "compiled_abi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace wasm_host {
namespace {

constexpr uint32_t wasm_page_bytes = 65536;

bool all_zero(const wasm_rt_memory_t& memory, uint32_t from_page)
{
    const uint8_t* data = memory.data;
    return std::all_of(data + size_t(from_page) * wasm_page_bytes, data + memory.size,
                       [](uint8_t b) { return b == 0; });
}

TEST(CompiledRuntime, MemoriesStartZeroedAndGrowInPlaceAfterOthersWroteTheirs)
{
    // Each round's memory starts smaller than the last one grew, and grows past it.
    for (uint32_t round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        wasm_rt_memory_t memory;
        wasm_rt_allocate_memory(&memory, 2, 40);
        ASSERT_EQ(memory.size, 2 * wasm_page_bytes);
        EXPECT_TRUE(all_zero(memory, 0));
        const uint8_t* data = memory.data;
        for (uint32_t pages = 2; pages < 12 + 8 * round; ++pages) {
            ASSERT_EQ(wasm_rt_grow_memory(&memory, 1), pages);
            ASSERT_EQ(memory.data, data);
            EXPECT_TRUE(all_zero(memory, pages)) << pages;
        }
        std::memset(memory.data, 0xa5, memory.size);
        wasm_rt_free_memory(&memory);
        EXPECT_EQ(memory.data, nullptr);
    }
}

TEST(CompiledRuntime, MemoriesGrowNoFurtherThanTheirMostPages)
{
    struct Case {
        uint32_t initial, max, grow;
        uint32_t answer;
    } cases[] = {
        {0, 0, 1, UINT32_MAX}, {0, 0, 0, 0}, {1, 3, 2, 1}, {1, 3, 3, UINT32_MAX}, {3, 3, 1, UINT32_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.initial << " of " << c.max << ", grown by " << c.grow);
        wasm_rt_memory_t memory;
        wasm_rt_allocate_memory(&memory, c.initial, c.max);
        // Also a memory of no pages has an address, for copies of no bytes.
        EXPECT_NE(memory.data, nullptr);
        EXPECT_EQ(wasm_rt_grow_memory(&memory, c.grow), c.answer);
        const uint32_t pages = c.answer == UINT32_MAX ? c.initial : c.initial + c.grow;
        EXPECT_EQ(memory.pages, pages);
        EXPECT_EQ(memory.size, pages * wasm_page_bytes);
        EXPECT_TRUE(all_zero(memory, 0));
        wasm_rt_free_memory(&memory);
    }
}

}  // namespace
}  // namespace wasm_host
