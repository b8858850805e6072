#include "support/refused_allocations.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <limits>
#include <new>

namespace kestrune_delegate::testing_support {
namespace {

// Nothing is refused while smallest > largest.
std::atomic<std::size_t> g_smallest{std::numeric_limits<std::size_t>::max()};
std::atomic<std::size_t> g_largest{0};
std::atomic<std::size_t> g_refused{0};

using PlainNew = void* (*)(std::size_t);
using NothrowNew = void* (*)(std::size_t, const std::nothrow_t&);

bool refused(std::size_t size)
{
    if (size < g_smallest.load(std::memory_order_relaxed) || size > g_largest.load(std::memory_order_relaxed)) {
        return false;
    }
    g_refused.fetch_add(1, std::memory_order_relaxed);
    return true;
}

// The definition this one stands in front of: the sanitizer's, or the C++ library's.
template <typename Function>
Function next_definition(const char* symbol)
{
    static_assert(sizeof(Function) == sizeof(void*));
    void* found = ::dlsym(RTLD_NEXT, symbol);
    if (found == nullptr) std::abort();
    return reinterpret_cast<Function>(found);
}

// Read once when the library is loaded, before main.
__attribute__((constructor)) void configure_from_environment()
{
    const char* setting = std::getenv("KESTRUNE_TEST_REFUSED_ALLOCATION");
    if (setting == nullptr || *setting == '\0') return;
    char* end = nullptr;
    const unsigned long long smallest = std::strtoull(setting, &end, 10);
    unsigned long long largest = std::numeric_limits<std::size_t>::max();
    if (*end == '-') largest = std::strtoull(end + 1, &end, 10);
    refuse_allocations(smallest, largest);
}

}  // namespace

void refuse_allocations(std::size_t smallest, std::size_t largest)
{
    g_smallest.store(std::numeric_limits<std::size_t>::max());
    g_largest.store(largest);
    g_smallest.store(smallest);
}

void allow_all_allocations()
{
    g_smallest.store(std::numeric_limits<std::size_t>::max());
    g_largest.store(0);
}

std::size_t refused_allocation_count() { return g_refused.load(); }

}  // namespace kestrune_delegate::testing_support

namespace hook = kestrune_delegate::testing_support;

// The arrays, aligned and sized forms keep the definitions they had: they are paired with
// deallocation functions of their own, which stay untouched.
void* operator new(std::size_t size)
{
    static const auto next = hook::next_definition<hook::PlainNew>("_Znwm");
    if (hook::refused(size)) throw std::bad_alloc();
    return next(size);
}

void* operator new(std::size_t size, const std::nothrow_t& tag) noexcept
{
    static const auto next = hook::next_definition<hook::NothrowNew>("_ZnwmRKSt9nothrow_t");
    if (hook::refused(size)) return nullptr;
    return next(size, tag);
}
