/* What a contract module compiled to C by wasm2c and the host agree on: the settings of
 * the generated code, the runtime's own additions, and the table through which each
 * compiled module offers its functions to the host.
 *
 * The host writes this header's text at the top of every source it generates, ahead of
 * wasm2c's code, with KESTRUNE_WASM_GENERATED_CODE defined; the host's own sources include
 * it as an ordinary header. It is C and keeps to what both languages read the same way.
 */
#ifndef KESTRUNE_WASM_HOST_COMPILED_ABI_H
#define KESTRUNE_WASM_HOST_COMPILED_ABI_H

/* Memory accesses are bounds-checked in the code itself: no signal handler is ever
 * installed, so the host's own faults stay faults and sanitizers keep working. */
#define WASM_RT_MEMCHECK_SIGNAL_HANDLER 0
#define WASM_RT_USE_STACK_DEPTH_COUNT 1
/* The deepest nesting of calls a module may reach: the interpreter's call stack holds as
 * many frames (checked where the interpreter is built). */
#define KESTRUNE_WASM_MAX_CALL_DEPTH 1638
#define WASM_RT_MAX_CALL_STACK_DEPTH KESTRUNE_WASM_MAX_CALL_DEPTH

/* Changes whenever struct kestrune_compiled_module or the runtime's behaviour changes, so
 * that a cached shared object made by another build is compiled anew, never misread. */
#define KESTRUNE_COMPILED_ABI_VERSION 1u

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The call depth and the lowest stack address a module may use, per thread: calls on
 * different threads never share them. */
extern __thread uint32_t kestrune_wasm_call_depth;
extern __thread uintptr_t kestrune_wasm_stack_floor;
__attribute__((noreturn)) void kestrune_wasm_stack_exhausted(void);

#ifdef KESTRUNE_WASM_GENERATED_CODE
/* wasm2c's code counts calls in `wasm_rt_call_stack_depth`; it is redirected to the
 * per-thread counter, and every count also checks that the native stack has room, since
 * the size of a compiled function's frame is the module's choice (its locals), not the
 * host's. The check reads the stack pointer, which lies below the whole frame of the
 * function being entered. */
static inline uint32_t* kestrune_wasm_depth_cell(void)
{
    uintptr_t stack_pointer;
#if defined(__x86_64__)
    __asm__ volatile("movq %%rsp, %0" : "=r"(stack_pointer));
#elif defined(__aarch64__)
    __asm__ volatile("mov %0, sp" : "=r"(stack_pointer));
#else
    stack_pointer = (uintptr_t)__builtin_frame_address(0);
#endif
    if (__builtin_expect(stack_pointer < kestrune_wasm_stack_floor, 0)) kestrune_wasm_stack_exhausted();
    return &kestrune_wasm_call_depth;
}
#define wasm_rt_call_stack_depth (*kestrune_wasm_depth_cell())
#endif

/* Quoted: generated sources find the copy the host writes beside them (see
 * wasm_rt_header_text), the host's own sources the one it is built against. */
#include "wasm-rt.h"

/* The per-call context the host hands to the module as its import instance. */
struct Z_freenet_contract_io_instance_t;

/* A compiled module: its identity and its functions, each taking the instance first. */
struct kestrune_compiled_module {
    uint32_t abi_version;
    /* The hash of the prepared module bytes it was compiled from (see prepared_hash). */
    uint8_t prepared_hash[32];
    size_t instance_size;
    /* Once per process, before the first instance. */
    void (*init_module)(void);
    /* On zeroed memory of instance_size bytes; may trap. release() is due afterwards in
     * any case, also when instantiate trapped. */
    void (*instantiate)(void* instance, struct Z_freenet_contract_io_instance_t* io);
    void (*release)(void* instance);
    wasm_rt_memory_t* (*memory)(void* instance);
    uint64_t* (*fuel)(void* instance);
    uint64_t (*validate_state)(void* instance, uint64_t parameters, uint64_t state, uint64_t related);
    uint64_t (*update_state)(void* instance, uint64_t parameters, uint64_t state, uint64_t updates);
    uint64_t (*summarize_state)(void* instance, uint64_t parameters, uint64_t state);
    uint64_t (*get_state_delta)(void* instance, uint64_t parameters, uint64_t state, uint64_t summary);
    uint64_t (*initiate_buffer)(void* instance, uint32_t capacity);
    /* Null when the module does not export __frnt_set_id. */
    void (*set_id)(void* instance, uint64_t id);
};

/* Runs body(frame) with every trap caught on this thread: WASM_RT_TRAP_NONE when body
 * returned, the trap's reason when it was stopped. body's own frame must hold nothing that
 * needs cleaning up, since a trap leaves it without returning. */
wasm_rt_trap_t kestrune_wasm_guarded(void (*body)(void*), void* frame);

#ifdef __cplusplus
}
#endif

#endif /* KESTRUNE_WASM_HOST_COMPILED_ABI_H */
