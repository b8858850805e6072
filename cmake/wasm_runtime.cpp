// The little C++ runtime a freestanding wasm32 module needs, linked into every module by
// kestrune_add_wasm_module. Memory comes from wasi-libc's malloc, which grows the linear
// memory itself and calls nothing outside the module. Running out of memory traps: a module
// has no way to report it, and the host then discards the call.
//
// Small blocks, the strings, map nodes and short vectors a contract makes by the thousand, are
// carved from chunks that malloc gives and kept on a free list of their size class when
// deleted, which costs a few instructions where malloc and free cost a hundred. Nothing goes
// back to malloc: each call runs in a fresh instance of the module. Every block carries a
// 16-byte header with its size class (0: the block came from malloc whole), so the alignment
// of 16 that malloc gives holds for every block.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

constexpr std::size_t header_bytes = 16;
constexpr std::size_t class_bytes = 16;
constexpr std::size_t size_classes = 16;  // blocks of up to 15 * 16 bytes
constexpr std::size_t chunk_bytes = 64 * 1024;
constexpr std::uint32_t from_malloc = 0;
constexpr std::uint32_t over_aligned = 0xFFFFFFFF;

struct FreeBlock {
    FreeBlock* next;
};

// Constant-initialised: modules run no static constructors.
FreeBlock* free_blocks[size_classes] = {};
char* chunk_next = nullptr;
char* chunk_end = nullptr;

std::uint32_t& size_class_of(void* block)
{
    return *reinterpret_cast<std::uint32_t*>(static_cast<char*>(block) - header_bytes);
}

void* small_block(std::uint32_t size_class)
{
    if (FreeBlock* block = free_blocks[size_class]) {
        free_blocks[size_class] = block->next;
        return block;
    }
    const std::size_t bytes = header_bytes + size_class * class_bytes;
    if (static_cast<std::size_t>(chunk_end - chunk_next) < bytes) {
        chunk_next = static_cast<char*>(std::malloc(chunk_bytes));
        if (chunk_next == nullptr) return nullptr;
        chunk_end = chunk_next + chunk_bytes;
    }
    void* block = chunk_next + header_bytes;
    chunk_next += bytes;
    size_class_of(block) = size_class;
    return block;
}

void* try_allocate(std::size_t size)
{
    if (size == 0) size = 1;
    if (size <= (size_classes - 1) * class_bytes) {
        return small_block(static_cast<std::uint32_t>((size + class_bytes - 1) / class_bytes));
    }
    if (size > SIZE_MAX - header_bytes) return nullptr;
    char* whole = static_cast<char*>(std::malloc(header_bytes + size));
    if (whole == nullptr) return nullptr;
    size_class_of(whole + header_bytes) = from_malloc;
    return whole + header_bytes;
}

void* allocate(std::size_t size)
{
    void* memory = try_allocate(size);
    if (memory == nullptr) __builtin_trap();
    return memory;
}

// Alignments above 16: the block sits `alignment` bytes into a larger one, and the header
// names where that one starts.
void* allocate_aligned(std::size_t size, std::align_val_t alignment)
{
    const auto align = static_cast<std::size_t>(alignment);
    if (align <= header_bytes) return allocate(size);
    if (size > SIZE_MAX - align) __builtin_trap();
    char* whole = static_cast<char*>(std::aligned_alloc(align, align + size));
    if (whole == nullptr) __builtin_trap();
    char* block = whole + align;
    size_class_of(block) = over_aligned;
    *reinterpret_cast<char**>(block - header_bytes / 2) = whole;
    return block;
}

void release(void* memory) noexcept
{
    if (memory == nullptr) return;
    char* block = static_cast<char*>(memory);
    const std::uint32_t size_class = size_class_of(block);
    if (size_class == from_malloc) {
        std::free(block - header_bytes);
    } else if (size_class == over_aligned) {
        std::free(*reinterpret_cast<char**>(block - header_bytes / 2));
    } else {
        auto* freed = reinterpret_cast<FreeBlock*>(block);
        freed->next = free_blocks[size_class];
        free_blocks[size_class] = freed;
    }
}

}  // namespace

// The tag of the non-throwing allocations (std::stable_sort asks for its buffer that way);
// it lives in the C++ library, which modules do not link.
const std::nothrow_t std::nothrow{};

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return try_allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return try_allocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment) { return allocate_aligned(size, alignment); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return allocate_aligned(size, alignment); }

void operator delete(void* memory) noexcept { release(memory); }
void operator delete[](void* memory) noexcept { release(memory); }
void operator delete(void* memory, std::size_t) noexcept { release(memory); }
void operator delete[](void* memory, std::size_t) noexcept { release(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { release(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { release(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { release(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { release(memory); }

// A pure virtual function called through a half-built or destroyed object.
extern "C" void __cxa_pure_virtual() { __builtin_trap(); }

// The C library's memcpy copies byte by byte, or word by word with shifts, whenever source and
// destination differ in alignment, as records copied out of a state mostly do; the module
// pays every instruction. Unaligned 8-byte loads and stores are ordinary in wasm32, so this
// copies eight bytes an instruction pair whatever the alignment. The compiler never turns the
// loops of a function named memcpy back into a call of it.
extern "C" void* memcpy(void* __restrict destination, const void* __restrict source, std::size_t size)
{
    typedef std::uint64_t loose_word __attribute__((aligned(1), may_alias));
    auto* to = static_cast<unsigned char*>(destination);
    const auto* from = static_cast<const unsigned char*>(source);
    // Sixty-four bytes a pass. The empty asm hides where the two addresses come from, so that
    // the compiler puts each word's place into its load and store (their offset field) rather
    // than adding it to the address in instructions of their own, which would double the cost.
    const unsigned char* const whole_blocks_end = from + (size & ~std::size_t(63));
    for (; from != whole_blocks_end; to += 64, from += 64) {
        auto* to_words = reinterpret_cast<loose_word*>(to);
        const auto* from_words = reinterpret_cast<const loose_word*>(from);
        __asm__("" : "+r"(to_words), "+r"(from_words));
        for (std::size_t word = 0; word < 8; ++word) to_words[word] = from_words[word];
    }
    size &= 63;
    for (; size >= 8; size -= 8, to += 8, from += 8)
        *reinterpret_cast<loose_word*>(to) = *reinterpret_cast<const loose_word*>(from);
    for (; size > 0; --size) *to++ = *from++;
    return destination;
}

// The C library's memset stores a byte at a time up to an alignment and for every tail, which
// the zero-filled vectors of a contract pay on every resize; this stores words whatever the
// alignment, as memcpy above copies them.
extern "C" void* memset(void* destination, int value, std::size_t size)
{
    typedef std::uint64_t loose_word __attribute__((aligned(1), may_alias));
    auto* to = static_cast<unsigned char*>(destination);
    const std::uint64_t word = 0x0101010101010101 * static_cast<unsigned char>(value);
    unsigned char* const whole_blocks_end = to + (size & ~std::size_t(63));
    for (; to != whole_blocks_end; to += 64) {
        auto* to_words = reinterpret_cast<loose_word*>(to);
        __asm__("" : "+r"(to_words));
        for (std::size_t k = 0; k < 8; ++k) to_words[k] = word;
    }
    size &= 63;
    for (; size >= 8; size -= 8, to += 8) *reinterpret_cast<loose_word*>(to) = word;
    for (; size > 0; --size) *to++ = static_cast<unsigned char>(value);
    return destination;
}
