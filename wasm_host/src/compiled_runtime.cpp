// The runtime that contract modules compiled to C by wasm2c call into: traps, memories,
// tables, function types and exceptions, as wasm-rt.h declares them (with C linkage).
//
// Trap state is per thread (each call sets its own jump target), so calls on different
// threads never see each other's traps. A memory's address space is reserved up to its
// most pages when it is made, and growing opens the next pages in place. Accesses are
// bounds-checked by the generated code, so no signal handler is involved. Written in the C
// subset of C++: a trap leaves the generated code's frames by longjmp, so nothing here may
// need cleaning up.
#include "compiled_abi.h"

#include <pthread.h>
#include <sys/mman.h>

#include <atomic>
#include <csetjmp>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#define PAGE_SIZE 65536u
/* The most pages a memory of this runtime holds: its size in bytes must fit a u32. */
#define MAX_PAGES 65535u
/* Room kept free below a module's deepest frame for the host functions it calls and for
 * what a sanitizer needs to report. */
#define STACK_MARGIN (512u * 1024u)

__thread uint32_t kestrune_wasm_call_depth;
__thread uintptr_t kestrune_wasm_stack_floor;

static __thread jmp_buf* trap_target;
static __thread uintptr_t thread_stack_low;

extern "C" {

/* ---- traps ---- */

void wasm_rt_trap(wasm_rt_trap_t reason)
{
    /* A trap outside a guarded call is a fault of the host itself. */
    if (!trap_target) abort();
    /* setjmp answers 0 for its first return, so reasons travel shifted by one. */
    longjmp(*trap_target, (int)reason + 1);
}

void kestrune_wasm_stack_exhausted(void) { wasm_rt_trap(WASM_RT_TRAP_EXHAUSTION); }

static uintptr_t stack_floor_below(uintptr_t frame)
{
    if (!thread_stack_low) {
        pthread_attr_t attributes;
        void* low = NULL;
        size_t size = 0;
        if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
            if (pthread_attr_getstack(&attributes, &low, &size) != 0) low = NULL;
            pthread_attr_destroy(&attributes);
        }
        /* Unknown bounds: allow one MiB below the first guarded call. */
        thread_stack_low = low ? (uintptr_t)low : frame - 1024u * 1024u - STACK_MARGIN;
    }
    /* A small stack keeps half of what is left as its margin. */
    uintptr_t room = frame > thread_stack_low ? frame - thread_stack_low : 0;
    return thread_stack_low + (room / 2 < STACK_MARGIN ? room / 2 : STACK_MARGIN);
}

static __thread WASM_RT_UNWIND_TARGET* unwind_target;

wasm_rt_trap_t kestrune_wasm_guarded(void (*body)(void*), void* frame)
{
    jmp_buf target;
    jmp_buf* const outer_target = trap_target;
    WASM_RT_UNWIND_TARGET* const outer_unwind = unwind_target;
    const uint32_t outer_depth = kestrune_wasm_call_depth;
    const uintptr_t outer_floor = kestrune_wasm_stack_floor;

    wasm_rt_trap_t reason = WASM_RT_TRAP_NONE;
    int jumped = setjmp(target);
    if (jumped == 0) {
        trap_target = &target;
        unwind_target = NULL;
        kestrune_wasm_call_depth = 0;
        kestrune_wasm_stack_floor = stack_floor_below((uintptr_t)__builtin_frame_address(0));
        body(frame);
    } else {
        reason = static_cast<wasm_rt_trap_t>(jumped - 1);
    }
    trap_target = outer_target;
    unwind_target = outer_unwind;
    kestrune_wasm_call_depth = outer_depth;
    kestrune_wasm_stack_floor = outer_floor;
    return reason;
}

const char* wasm_rt_strerror(wasm_rt_trap_t trap)
{
    /* The same words as the interpreter's, so that a failure reads alike on both paths. */
    switch (trap) {
    case WASM_RT_TRAP_NONE: return "no trap";
    case WASM_RT_TRAP_OOB: return "out of bounds memory or table access";
    case WASM_RT_TRAP_INT_OVERFLOW: return "integer overflow";
    case WASM_RT_TRAP_DIV_BY_ZERO: return "integer divide by zero";
    case WASM_RT_TRAP_INVALID_CONVERSION: return "invalid conversion to integer";
    case WASM_RT_TRAP_UNREACHABLE: return "unreachable executed";
    case WASM_RT_TRAP_CALL_INDIRECT: return "indirect call to a missing function or of the wrong type";
    case WASM_RT_TRAP_UNCAUGHT_EXCEPTION: return "uncaught exception";
    case WASM_RT_TRAP_EXHAUSTION: return "call stack exhausted";
    }
    return "unknown trap";
}

/* ---- initialisation ---- */

static std::atomic<bool> initialized;

void wasm_rt_init(void) { initialized = true; }
bool wasm_rt_is_initialized(void) { return initialized; }
void wasm_rt_free(void) {}

/* ---- function types ---- */

/* Every distinct signature gets one number for the whole process, so that a module's
 * indirect calls compare types by number. Numbers start at 1; 0 is no type. */
struct signature {
    uint32_t params;
    uint32_t results;
    wasm_rt_type_t* types;
};

static pthread_mutex_t signatures_lock = PTHREAD_MUTEX_INITIALIZER;
static struct signature* signatures;
static uint32_t signature_count;
static uint32_t signature_room;

uint32_t wasm_rt_register_func_type(uint32_t params, uint32_t results, ...)
{
    const uint32_t count = params + results;
    wasm_rt_type_t* types = (wasm_rt_type_t*)malloc((count ? count : 1) * sizeof *types);
    if (!types) wasm_rt_trap(WASM_RT_TRAP_EXHAUSTION);
    va_list arguments;
    va_start(arguments, results);
    for (uint32_t i = 0; i < count; ++i) types[i] = (wasm_rt_type_t)va_arg(arguments, int);
    va_end(arguments);

    pthread_mutex_lock(&signatures_lock);
    uint32_t number = 0;
    for (uint32_t i = 0; i < signature_count && !number; ++i) {
        const struct signature* known = &signatures[i];
        if (known->params == params && known->results == results &&
            memcmp(known->types, types, count * sizeof *types) == 0) {
            number = i + 1;
        }
    }
    if (!number) {
        if (signature_count == signature_room) {
            uint32_t room = signature_room ? signature_room * 2 : 64;
            struct signature* grown = (struct signature*)realloc(signatures, room * sizeof *grown);
            if (!grown) {
                pthread_mutex_unlock(&signatures_lock);
                free(types);
                wasm_rt_trap(WASM_RT_TRAP_EXHAUSTION);
            }
            signatures = grown;
            signature_room = room;
        }
        signatures[signature_count] = signature{params, results, types};
        number = ++signature_count;
        types = NULL;
    }
    pthread_mutex_unlock(&signatures_lock);
    free(types);
    return number;
}

/* ---- memories ---- */

/* A memory's address space is reserved up to its most pages at once, so that growth copies
 * nothing and the data never moves: a module that grows its memory a page at a time would
 * otherwise have it copied whole at every step, in time quadratic in its size, and the old
 * copy held beside the new one meanwhile. The reservation is address space, not memory
 * (closed pages count against no commit limit). Ahead of the data lies one page of the host's
 * own, out of the module's reach (its accesses are offsets from the data, checked against the
 * size), which records how far the data's pages have been opened: those past the size are
 * zero, and held. At least a page of data is reserved, so that a memory of no pages still has
 * an address and zero-length copies stay well defined. */
struct memory_header {
    size_t opened;
};

static size_t reserved_bytes(uint32_t max_pages)
{
    return PAGE_SIZE + (max_pages ? (size_t)max_pages * PAGE_SIZE : PAGE_SIZE);
}

static struct memory_header* header_of(uint8_t* data) { return (struct memory_header*)(data - PAGE_SIZE); }

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

/* Opens the data up to `size`, past what is open already. The new pages are faulted in at
 * once where the kernel can, which costs far less than a fault at each page's first touch;
 * an older kernel refuses that, and they fault in as they are touched. */
static int open_up_to(uint8_t* data, size_t size)
{
    struct memory_header* header = header_of(data);
    if (size <= header->opened) return 1;
    uint8_t* from = data + header->opened;
    if (mprotect(from, size - header->opened, PROT_READ | PROT_WRITE) != 0) return 0;
    madvise(from, size - header->opened, MADV_POPULATE_WRITE);
    header->opened = size;
    return 1;
}

/* Most instances live for one call, and a fresh page costs a fault, so a few freed
 * reservations are kept for the next memory of the same reach, with what their last
 * instance used zeroed: every byte of their data reads as zero. Together they hold at most
 * KEPT_BYTES of opened data. */
#define KEPT_MEMORIES 8u
#define KEPT_BYTES (64u << 20)

struct kept_memory {
    uint8_t* data;
    uint32_t max_pages;
};

static pthread_mutex_t kept_lock = PTHREAD_MUTEX_INITIALIZER;
static struct kept_memory kept[KEPT_MEMORIES];
static unsigned kept_count;
static size_t kept_bytes;

static uint8_t* take_kept(uint32_t max_pages)
{
    uint8_t* data = NULL;
    pthread_mutex_lock(&kept_lock);
    for (unsigned i = kept_count; i-- > 0;) {
        if (kept[i].max_pages != max_pages) continue;
        data = kept[i].data;
        kept_bytes -= header_of(data)->opened;
        kept[i] = kept[--kept_count];
        break;
    }
    pthread_mutex_unlock(&kept_lock);
    return data;
}

static int keep(uint8_t* data, uint32_t max_pages)
{
    const size_t opened = header_of(data)->opened;
    int kept_it = 0;
    pthread_mutex_lock(&kept_lock);
    if (kept_count < KEPT_MEMORIES && opened <= KEPT_BYTES - kept_bytes) {
        kept[kept_count++] = kept_memory{data, max_pages};
        kept_bytes += opened;
        kept_it = 1;
    }
    pthread_mutex_unlock(&kept_lock);
    return kept_it;
}

void wasm_rt_allocate_memory(wasm_rt_memory_t* memory, uint32_t initial_pages, uint32_t max_pages)
{
    if (max_pages > MAX_PAGES) max_pages = MAX_PAGES;
    memset(memory, 0, sizeof *memory);
    if (initial_pages > max_pages) wasm_rt_trap(WASM_RT_TRAP_OOB);
    const size_t size = (size_t)initial_pages * PAGE_SIZE;
    uint8_t* data = take_kept(max_pages);
    if (!data) {
        void* reserved = mmap(NULL, reserved_bytes(max_pages), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                              -1, 0);
        if (reserved == MAP_FAILED) wasm_rt_trap(WASM_RT_TRAP_EXHAUSTION);
        /* The header's page: fresh, so it says that nothing is open. */
        if (mprotect(reserved, PAGE_SIZE, PROT_READ | PROT_WRITE) != 0) {
            munmap(reserved, reserved_bytes(max_pages));
            wasm_rt_trap(WASM_RT_TRAP_EXHAUSTION);
        }
        data = (uint8_t*)reserved + PAGE_SIZE;
    }
    /* Fresh anonymous pages, and kept ones, read as zeros, as a new memory must. */
    if (!open_up_to(data, size)) {
        munmap(data - PAGE_SIZE, reserved_bytes(max_pages));
        wasm_rt_trap(WASM_RT_TRAP_EXHAUSTION);
    }
    memory->data = data;
    memory->pages = initial_pages;
    memory->max_pages = max_pages;
    memory->size = (uint32_t)size;
}

uint32_t wasm_rt_grow_memory(wasm_rt_memory_t* memory, uint32_t pages)
{
    const uint32_t old_pages = memory->pages;
    if (pages > memory->max_pages - old_pages) return UINT32_MAX;
    if (pages == 0) return old_pages;
    const size_t new_size = (size_t)(old_pages + pages) * PAGE_SIZE;
    /* Pages past the old size were never within the module's reach: they read as zeros. */
    if (!open_up_to(memory->data, new_size)) return UINT32_MAX;
    memory->pages = old_pages + pages;
    memory->size = (uint32_t)new_size;
    return old_pages;
}

void wasm_rt_free_memory(wasm_rt_memory_t* memory)
{
    /* A release after an instantiation that trapped may find a memory never made. */
    if (memory->data) {
        /* Zeroed before it is offered, since another thread may take it at once; what lies
         * past the size was never within reach, and is zero still. */
        const int keepable = header_of(memory->data)->opened <= KEPT_BYTES;
        if (keepable) memset(memory->data, 0, memory->size);
        if (!keepable || !keep(memory->data, memory->max_pages))
            munmap(memory->data - PAGE_SIZE, reserved_bytes(memory->max_pages));
    }
    memset(memory, 0, sizeof *memory);
}

/* ---- tables ---- */

#define DEFINE_TABLE(kind, element_type)                                                                              \
    void wasm_rt_allocate_##kind##_table(wasm_rt_##kind##_table_t* table, uint32_t elements, uint32_t max_elements)   \
    {                                                                                                                 \
        memset(table, 0, sizeof *table);                                                                              \
        if (elements > max_elements) wasm_rt_trap(WASM_RT_TRAP_OOB);                                                  \
        table->data = (element_type*)calloc(elements ? elements : 1, sizeof(element_type));                           \
        if (!table->data) wasm_rt_trap(WASM_RT_TRAP_EXHAUSTION);                                                      \
        table->size = elements;                                                                                       \
        table->max_size = max_elements;                                                                               \
    }                                                                                                                 \
                                                                                                                      \
    uint32_t wasm_rt_grow_##kind##_table(wasm_rt_##kind##_table_t* table, uint32_t delta, element_type init)          \
    {                                                                                                                 \
        const uint32_t old_size = table->size;                                                                        \
        if (delta > table->max_size - old_size) return UINT32_MAX;                                                    \
        if (delta == 0) return old_size;                                                                              \
        element_type* grown = (element_type*)realloc(table->data, ((size_t)old_size + delta) * sizeof(element_type)); \
        if (!grown) return UINT32_MAX;                                                                                \
        for (uint32_t i = old_size; i < old_size + delta; ++i) grown[i] = init;                                       \
        table->data = grown;                                                                                          \
        table->size = old_size + delta;                                                                               \
        return old_size;                                                                                              \
    }                                                                                                                 \
                                                                                                                      \
    void wasm_rt_free_##kind##_table(wasm_rt_##kind##_table_t* table)                                                 \
    {                                                                                                                 \
        free(table->data);                                                                                            \
        memset(table, 0, sizeof *table);                                                                              \
    }

DEFINE_TABLE(funcref, wasm_rt_funcref_t)
DEFINE_TABLE(externref, wasm_rt_externref_t)

/* ---- exceptions ---- */

/* The host refuses modules that use exceptions, so these serve only to make every module
 * wasm2c writes link; they behave as declared nonetheless. */
static std::atomic<uint32_t> next_tag;
static __thread uint32_t exception_tag;
static __thread uint32_t exception_size;
static __thread void* exception_values;

uint32_t wasm_rt_register_tag(uint32_t size)
{
    (void)size;
    return next_tag.fetch_add(1u) + 1u;
}

void wasm_rt_load_exception(uint32_t tag, uint32_t size, const void* values)
{
    void* copy = realloc(exception_values, size ? size : 1);
    if (!copy) wasm_rt_trap(WASM_RT_TRAP_EXHAUSTION);
    if (size) memcpy(copy, values, size);
    exception_values = copy;
    exception_tag = tag;
    exception_size = size;
}

void wasm_rt_throw(void)
{
    if (!unwind_target) wasm_rt_trap(WASM_RT_TRAP_UNCAUGHT_EXCEPTION);
    longjmp(*unwind_target, 1);
}

WASM_RT_UNWIND_TARGET* wasm_rt_get_unwind_target(void) { return unwind_target; }
void wasm_rt_set_unwind_target(WASM_RT_UNWIND_TARGET* target) { unwind_target = target; }
uint32_t wasm_rt_exception_tag(void) { return exception_tag; }
uint32_t wasm_rt_exception_size(void) { return exception_size; }
void* wasm_rt_exception(void) { return exception_values; }

}  // extern "C"
