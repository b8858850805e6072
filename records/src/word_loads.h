// Unaligned word loads, for the readers that take their input a word at a time: the contract
// modules run them over every byte of a state on every call, and pay each instruction.
#pragma once

#include <cstdint>

namespace kestrune_types::detail {

template <typename Word = std::uint64_t>
Word load_word(const std::uint8_t* at)
{
    Word word;
    __builtin_memcpy(&word, at, sizeof word);
    return word;
}

// `at` itself. On wasm32 it hides where `at` came from: the compiler then puts the constant
// offsets of later loads from it into the loads' offset field, where it would otherwise add
// each to the address in instructions of their own (it cannot tell that the sum does not wrap).
// A loop over words takes its base through this once a pass.
inline const std::uint8_t* load_base(const std::uint8_t* at)
{
#if defined(__wasm__)
    __asm__("" : "+r"(at));
#endif
    return at;
}

}  // namespace kestrune_types::detail
