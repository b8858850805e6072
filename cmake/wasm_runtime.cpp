// The little C++ runtime a freestanding wasm32 module needs, linked into every module by
// kestrune_add_wasm_module. Memory comes from wasi-libc's malloc, which grows the linear
// memory itself and calls nothing outside the module. Running out of memory traps: a module
// has no way to report it, and the host then discards the call.
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

void* allocate(std::size_t size)
{
    void* memory = std::malloc(size == 0 ? 1 : size);
    if (memory == nullptr) __builtin_trap();
    return memory;
}

void* allocate_aligned(std::size_t size, std::align_val_t alignment)
{
    void* memory = std::aligned_alloc(static_cast<std::size_t>(alignment), size == 0 ? 1 : size);
    if (memory == nullptr) __builtin_trap();
    return memory;
}

}  // namespace

// The tag of the non-throwing allocations (std::stable_sort asks for its buffer that way);
// it lives in the C++ library, which modules do not link.
const std::nothrow_t std::nothrow{};

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size == 0 ? 1 : size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size == 0 ? 1 : size); }
void* operator new(std::size_t size, std::align_val_t alignment) { return allocate_aligned(size, alignment); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return allocate_aligned(size, alignment); }

void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }

// A pure virtual function called through a half-built or destroyed object.
extern "C" void __cxa_pure_virtual() { __builtin_trap(); }
