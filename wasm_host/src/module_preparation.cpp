#include "module_preparation.h"

#include <wabt/binary-reader-ir.h>
#include <wabt/binary-reader-nop.h>
#include <wabt/binary-reader.h>
#include <wabt/binary-writer.h>
#include <wabt/cast.h>
#include <wabt/error-formatter.h>
#include <wabt/ir-util.h>
#include <wabt/ir.h>
#include <wabt/stream.h>
#include <wabt/validator.h>

#include <algorithm>
#include <iterator>
#include <string_view>

namespace wasm_host::detail {
namespace {

using kestrune::Error;
using wabt::Type;

constexpr std::string_view import_module = "freenet_contract_io";
constexpr std::string_view import_name = "__frnt__fill_buffer";

// The deepest block nesting of any function body, found in one pass over the binary so
// that nothing recursive runs over a module before it is known to be shallow enough.
class NestingDepth : public wabt::BinaryReaderNop {
public:
    uint32_t deepest() const { return m_deepest; }
    const std::string& first_error() const { return m_first_error; }

    bool OnError(const wabt::Error& error) override
    {
        if (m_first_error.empty()) m_first_error = error.message;
        return true;
    }

    wabt::Result BeginFunctionBody(wabt::Index, wabt::Offset) override
    {
        m_depth = 0;
        return wabt::Result::Ok;
    }
    wabt::Result OnBlockExpr(Type) override { return enter(); }
    wabt::Result OnLoopExpr(Type) override { return enter(); }
    wabt::Result OnIfExpr(Type) override { return enter(); }
    wabt::Result OnTryExpr(Type) override { return enter(); }
    wabt::Result OnEndExpr() override
    {
        if (m_depth > 0) --m_depth;
        return wabt::Result::Ok;
    }

private:
    wabt::Result enter()
    {
        m_deepest = std::max(m_deepest, ++m_depth);
        // Stop reading at once: the module is refused anyway.
        return m_depth > max_block_nesting ? wabt::Result::Error : wabt::Result::Ok;
    }

    uint32_t m_depth = 0;
    uint32_t m_deepest = 0;
    std::string m_first_error;
};

// The deepest the operand stack of a function gets: each instruction takes its arguments and
// leaves its results, blocks start with their parameters on the stack, and after an
// instruction that never falls through (br, return, unreachable) the rest of a block counts
// from the block's base again, as validation types it.
class OperandDepth {
public:
    explicit OperandDepth(const wabt::Module& module) : m_context(module) {}

    uint64_t of(const wabt::Func& func)
    {
        m_context.BeginFunc(func);
        uint64_t deepest = 0;
        walk(func.exprs, 0, 0, deepest);
        m_context.EndFunc();
        return deepest;
    }

private:
    // `height` values are on the stack as `exprs` start, `base` of them below the block's own.
    // Returns the height when they end.
    uint64_t walk(const wabt::ExprList& exprs, uint64_t height, uint64_t base, uint64_t& deepest)
    {
        for (const wabt::Expr& expr : exprs) {
            switch (expr.type()) {
            case wabt::ExprType::Block: {
                const wabt::Block& block = wabt::cast<wabt::BlockExpr>(&expr)->block;
                height = nested(wabt::LabelType::Block, block, {&block.exprs}, height, base, deepest);
                break;
            }
            case wabt::ExprType::Loop: {
                const wabt::Block& block = wabt::cast<wabt::LoopExpr>(&expr)->block;
                height = nested(wabt::LabelType::Loop, block, {&block.exprs}, height, base, deepest);
                break;
            }
            case wabt::ExprType::If: {
                const auto* if_expr = wabt::cast<wabt::IfExpr>(&expr);
                height = nested(wabt::LabelType::If, if_expr->true_, {&if_expr->true_.exprs, &if_expr->false_},
                                pop(height, base, 1), base, deepest);
                break;
            }
            default: {
                const auto arity = m_context.GetExprArity(expr);
                height = pop(height, base, arity.nargs) + arity.nreturns;
                deepest = std::max(deepest, height);
                if (arity.unreachable) height = base;
            }
            }
            deepest = std::max(deepest, height);
        }
        return height;
    }

    uint64_t nested(wabt::LabelType type, const wabt::Block& block, std::initializer_list<const wabt::ExprList*> arms,
                    uint64_t height, uint64_t base, uint64_t& deepest)
    {
        const uint64_t below = pop(height, base, block.decl.GetNumParams());
        m_context.BeginBlock(type, block);
        for (const wabt::ExprList* arm : arms) walk(*arm, height, below, deepest);
        m_context.EndBlock();
        return below + block.decl.GetNumResults();
    }

    // Past an instruction that never falls through, the block's stack takes any number of
    // values without going below its base.
    static uint64_t pop(uint64_t height, uint64_t base, uint64_t count)
    {
        return height - base > count ? height - count : base;
    }

    wabt::ModuleContext m_context;
};

// Refuses functions and types that would make a native frame or an interpreter's call large.
kestrune::Result<void> check_frame_sizes(const wabt::Module& module)
{
    for (const wabt::TypeEntry* entry : module.types) {
        const auto* type = wabt::dyn_cast<wabt::FuncType>(entry);
        if (!type) continue;
        for (auto [count, what] : {std::pair{type->GetNumParams(), "parameters"}, {type->GetNumResults(), "results"}}) {
            if (count > max_type_values) {
                return Error("the module declares a function type with " + std::to_string(count) + " " + what +
                             ", more than " + std::to_string(max_type_values));
            }
        }
    }
    OperandDepth depth(module);
    for (size_t i = module.num_func_imports; i < module.funcs.size(); ++i) {
        const wabt::Func& func = *module.funcs[i];
        const uint64_t locals = uint64_t(func.GetNumParams()) + func.GetNumLocals();
        if (locals > max_function_locals) {
            return Error("the module's function " + std::to_string(i) + " has " + std::to_string(locals) +
                         " locals, more than " + std::to_string(max_function_locals));
        }
        if (const uint64_t deepest = depth.of(func); deepest > max_operand_depth) {
            return Error("the module's function " + std::to_string(i) + " stacks up to " + std::to_string(deepest) +
                         " operands, more than " + std::to_string(max_operand_depth));
        }
    }
    return {};
}

bool signature_is(const wabt::FuncSignature& sig, std::initializer_list<Type> params,
                  std::initializer_list<Type> results)
{
    return std::equal(sig.param_types.begin(), sig.param_types.end(), params.begin(), params.end()) &&
           std::equal(sig.result_types.begin(), sig.result_types.end(), results.begin(), results.end());
}

kestrune::Result<void> check_imports(const wabt::Module& module)
{
    bool has_fill_buffer = false;
    for (const wabt::Import* import : module.imports) {
        std::string name = import->module_name + "." + import->field_name;
        if (import->module_name != import_module || import->field_name != import_name ||
            import->kind() != wabt::ExternalKind::Func) {
            return Error("the module imports " + name + ", which a node does not provide");
        }
        const auto& func = static_cast<const wabt::FuncImport*>(import)->func;
        if (!signature_is(func.decl.sig, {Type::I64, Type::I64}, {Type::I32})) {
            return Error("the module imports " + name + " with a signature other than (i64, i64) -> i32");
        }
        has_fill_buffer = true;
    }
    if (!has_fill_buffer) {
        return Error(
            "the module does not import freenet_contract_io.__frnt__fill_buffer, "
            "so a node would not hand it length-prefixed input");
    }
    return {};
}

struct ExportedFunction {
    std::string_view name;
    std::initializer_list<Type> params;
    std::initializer_list<Type> results;
    bool required;
};

kestrune::Result<bool> check_exports(const wabt::Module& module)
{
    static const ExportedFunction expected[] = {
        {"validate_state", {Type::I64, Type::I64, Type::I64}, {Type::I64}, true},
        {"update_state", {Type::I64, Type::I64, Type::I64}, {Type::I64}, true},
        {"summarize_state", {Type::I64, Type::I64}, {Type::I64}, true},
        {"get_state_delta", {Type::I64, Type::I64, Type::I64}, {Type::I64}, true},
        {"__frnt__initiate_buffer", {Type::I32}, {Type::I64}, true},
        {"__frnt_set_id", {Type::I64}, {}, false},
    };
    bool exports_set_id = false;
    for (const ExportedFunction& function : expected) {
        const wabt::Export* exported = module.GetExport(function.name);
        if (!exported) {
            if (function.required) return Error("the module does not export " + std::string(function.name));
            continue;
        }
        const wabt::Func* func = exported->kind == wabt::ExternalKind::Func ? module.GetFunc(exported->var) : nullptr;
        if (!func || !signature_is(func->decl.sig, function.params, function.results)) {
            return Error("the module exports " + std::string(function.name) + " with the wrong kind or signature");
        }
        if (function.name == "__frnt_set_id") exports_set_id = true;
    }
    const wabt::Export* memory = module.GetExport("memory");
    if (!memory || memory->kind != wabt::ExternalKind::Memory) {
        return Error("the module does not export its memory as `memory`");
    }
    return exports_set_id;
}

// Lowers the maxima of the module's memory and tables to the host's limits, so that growing
// fails inside the module (memory.grow answers -1) instead of exhausting the host.
kestrune::Result<void> cap_memory_and_tables(wabt::Module& module, const Limits& limits)
{
    uint64_t max_pages = limits.memory_bytes / page_size;
    for (wabt::Memory* memory : module.memories) {
        wabt::Limits& pages = memory->page_limits;
        if (pages.is_64) return Error("the module has a 64-bit memory");
        if (pages.initial > max_pages) {
            return Error("the module starts with " + std::to_string(pages.initial * page_size) +
                         " bytes of memory, more than the limit of " + std::to_string(max_pages * page_size));
        }
        pages.max = pages.has_max ? std::min(pages.max, max_pages) : max_pages;
        pages.has_max = true;
    }
    for (wabt::Table* table : module.tables) {
        wabt::Limits& elements = table->elem_limits;
        if (elements.initial > max_table_elements) {
            return Error("the module declares a table of " + std::to_string(elements.initial) + " elements");
        }
        elements.max = elements.has_max ? std::min(elements.max, max_table_elements) : max_table_elements;
        elements.has_max = true;
    }
    return {};
}

// Metering: a mutable i64 counter that starts at the budget. Each straight stretch of code
// is charged at its start by the number of its instructions, and the module traps once the
// counter falls below zero. A stretch runs from its start to the first instruction that may
// leave it (a branch, a return, a throw) or that opens a block, loop, if or try, that one
// included; the body of every block and arm is stretches of its own, and so is the code after
// a branch or after a block's end. A stretch that starts runs to its end unless a call in it
// traps, so the charges count the instructions that run. Every loop iteration starts the
// loop body's first stretch and every call starts its function's first, each charged at
// least one: no loop or recursion runs unmetered.
class Meter {
public:
    Meter(wabt::Index fuel_global) : m_fuel(fuel_global) {}

    void instrument(wabt::Func& func) { meter(func.exprs); }

private:
    void meter(wabt::ExprList& exprs)
    {
        auto stretch_start = exprs.begin();
        uint64_t cost = 0;
        for (auto it = exprs.begin(); it != exprs.end(); ++it) {
            cost += 1;
            if (!ends_stretch(*it)) continue;
            charge_before(exprs, stretch_start, cost);
            stretch_start = std::next(it);
            cost = 0;
        }
        if (cost > 0) charge_before(exprs, stretch_start, cost);
    }

    // Meters the bodies inside `expr`; whether the stretch that holds it ends with it.
    bool ends_stretch(wabt::Expr& expr)
    {
        switch (expr.type()) {
        case wabt::ExprType::Block: meter(wabt::cast<wabt::BlockExpr>(&expr)->block.exprs); return true;
        case wabt::ExprType::Loop: meter(wabt::cast<wabt::LoopExpr>(&expr)->block.exprs); return true;
        case wabt::ExprType::If: {
            auto* if_expr = wabt::cast<wabt::IfExpr>(&expr);
            meter(if_expr->true_.exprs);
            meter(if_expr->false_);
            return true;
        }
        case wabt::ExprType::Try: {
            auto* try_expr = wabt::cast<wabt::TryExpr>(&expr);
            meter(try_expr->block.exprs);
            for (wabt::Catch& handler : try_expr->catches) meter(handler.exprs);
            return true;
        }
        case wabt::ExprType::Br:
        case wabt::ExprType::BrIf:
        case wabt::ExprType::BrTable:
        case wabt::ExprType::Return:
        case wabt::ExprType::ReturnCall:
        case wabt::ExprType::ReturnCallIndirect:
        case wabt::ExprType::Throw:
        case wabt::ExprType::Rethrow:
        case wabt::ExprType::Unreachable: return true;
        default: return false;
        }
    }

    // fuel -= cost; if (fuel < 0) unreachable; inserted before `position`.
    void charge_before(wabt::ExprList& exprs, wabt::ExprList::iterator position, uint64_t cost)
    {
        wabt::ExprList charge;
        charge.push_back(std::make_unique<wabt::GlobalGetExpr>(wabt::Var(m_fuel, wabt::Location())));
        charge.push_back(std::make_unique<wabt::ConstExpr>(wabt::Const::I64(cost)));
        charge.push_back(std::make_unique<wabt::BinaryExpr>(wabt::Opcode::I64Sub));
        charge.push_back(std::make_unique<wabt::GlobalSetExpr>(wabt::Var(m_fuel, wabt::Location())));
        charge.push_back(std::make_unique<wabt::GlobalGetExpr>(wabt::Var(m_fuel, wabt::Location())));
        charge.push_back(std::make_unique<wabt::ConstExpr>(wabt::Const::I64(0)));
        charge.push_back(std::make_unique<wabt::CompareExpr>(wabt::Opcode::I64LtS));
        auto out_of_fuel = std::make_unique<wabt::IfExpr>();
        out_of_fuel->true_.exprs.push_back(std::make_unique<wabt::UnreachableExpr>());
        charge.push_back(std::move(out_of_fuel));
        exprs.splice(position, charge);
    }

    wabt::Index m_fuel;
};

// The counter is also exported, under a name of the host's own, so that compiled code
// offers it to the host by name.
kestrune::Result<wabt::Index> add_fuel_global(wabt::Module& module, uint64_t budget)
{
    if (module.GetExport(fuel_export_name)) {
        return Error("the module exports " + std::string(fuel_export_name) + ", a name the host keeps for itself");
    }
    auto field = std::make_unique<wabt::GlobalModuleField>();
    field->global.type = Type::I64;
    field->global.mutable_ = true;
    field->global.init_expr.push_back(std::make_unique<wabt::ConstExpr>(wabt::Const::I64(budget)));
    module.AppendField(std::move(field));
    const auto index = static_cast<wabt::Index>(module.globals.size() - 1);
    auto exported = std::make_unique<wabt::ExportModuleField>();
    exported->export_.name = fuel_export_name;
    exported->export_.kind = wabt::ExternalKind::Global;
    exported->export_.var = wabt::Var(index, wabt::Location());
    module.AppendField(std::move(exported));
    return index;
}

Error wabt_error(std::string_view step, const wabt::Errors& errors)
{
    std::string text = wabt::FormatErrorsToString(errors, wabt::Location::Type::Binary);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return Error(text.empty() ? std::string(step) : std::string(step) + ": " + text);
}

}  // namespace

kestrune::Result<PreparedBytes> prepare_module(ByteView module_bytes, const Limits& limits)
{
    wabt::Features features;
    wabt::ReadBinaryOptions read_options(features, nullptr, /*read_debug_names=*/false,
                                         /*stop_on_first_error=*/true,
                                         /*fail_on_custom_section_error=*/false);
    NestingDepth nesting;
    if (wabt::Failed(wabt::ReadBinary(module_bytes.data(), module_bytes.size(), &nesting, read_options))) {
        if (nesting.deepest() > max_block_nesting) {
            return Error("the module nests blocks more than " + std::to_string(max_block_nesting) + " deep");
        }
        return Error("the module is not a valid WebAssembly binary: " + nesting.first_error());
    }

    wabt::Module module;
    wabt::Errors errors;
    if (wabt::Failed(
            wabt::ReadBinaryIr("contract", module_bytes.data(), module_bytes.size(), read_options, &errors, &module))) {
        return wabt_error("reading the module", errors);
    }
    if (wabt::Failed(wabt::ValidateModule(&module, &errors, wabt::ValidateOptions(features)))) {
        return wabt_error("validating the module", errors);
    }
    if (auto checked = check_imports(module); !checked) return std::move(checked).error();
    if (auto checked = check_frame_sizes(module); !checked) return std::move(checked).error();
    auto exports_set_id = check_exports(module);
    if (!exports_set_id) return std::move(exports_set_id).error();
    if (auto capped = cap_memory_and_tables(module, limits); !capped) return std::move(capped).error();

    PreparedBytes prepared;
    prepared.exports_set_id = *exports_set_id;
    auto fuel_global = add_fuel_global(module, std::min<uint64_t>(limits.instruction_budget, INT64_MAX));
    if (!fuel_global) return std::move(fuel_global).error();
    prepared.fuel_global = *fuel_global;
    Meter meter(prepared.fuel_global);
    for (wabt::ModuleField& field : module.fields) {
        if (auto* func_field = wabt::dyn_cast<wabt::FuncModuleField>(&field)) meter.instrument(func_field->func);
    }

    wabt::MemoryStream stream;
    wabt::WriteBinaryOptions write_options(features, /*canonicalize_lebs=*/true, /*relocatable=*/false,
                                           /*write_debug_names=*/false);
    if (wabt::Failed(wabt::WriteBinaryModule(&stream, &module, write_options))) {
        return Error("rewriting the module for metering failed");
    }
    prepared.module = std::move(stream.output_buffer().data);
    return prepared;
}

}  // namespace wasm_host::detail
