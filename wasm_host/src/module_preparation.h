// Turns the bytes of a contract module into the bytes the host runs: checks what the module
// imports and exports, caps its memory and tables, and meters it so that every call can be
// stopped after a budget of instructions.
#pragma once

#include <wasm_host/contract_module.h>

#include <cstdint>

namespace wasm_host::detail {

struct PreparedBytes {
    Bytes module;                 // the rewritten module
    uint32_t fuel_global = 0;     // index of the metering counter among the module's globals
    bool exports_set_id = false;  // whether `__frnt_set_id` is there to be called
};

// The bytes of one page of a module's memory.
inline constexpr uint64_t page_size = 65536;

// Functions deeper than this many nested blocks are refused: the rewriting walks them
// recursively, and real compilers stay far below it.
inline constexpr uint32_t max_block_nesting = 1024;
// What makes one function's native frame large, bounded so that no frame of a compiled
// module comes near the stack margin its code keeps below each function (512 KiB; it is
// checked at entry, once the frame is there) and no interpreted call fills the value stack.
// Real contract modules stay far below: the largest function of this project's four has 51
// locals, a function type at most 3 parameters.
inline constexpr uint32_t max_function_locals = 4096;  // parameters included
inline constexpr uint32_t max_operand_depth = 4096;
inline constexpr uint32_t max_type_values = 1000;  // parameters, or results, of one function type
// Tables may hold at most this many elements, however large the module declares them.
inline constexpr uint64_t max_table_elements = uint64_t(1) << 20;

// The export name of the metering counter in prepared modules.
inline constexpr const char* fuel_export_name = "__kestrune_fuel";

kestrune::Result<PreparedBytes> prepare_module(ByteView module_bytes, const Limits& limits);

}  // namespace wasm_host::detail
