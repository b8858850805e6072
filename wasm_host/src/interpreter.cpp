/*
 * Runs contract operations in wabt's interpreter. The prepared bytes are decoded once into a
 * module description, and each call builds a new store and instance from it, so nothing a contract
 * leaves in its memory or globals reaches the next call. An instance must be instantiated before
 * anything else is asked of it, because its memory and fuel pointers are null until then. While an
 * export runs, the contract can call back through its one imported function, which ends in the
 * same CallProtocol object.
 */
#include "interpreter.h"

#include "compiled_abi.h"

#include <wabt/binary-reader.h>
#include <wabt/error-formatter.h>
#include <wabt/interp/binary-reader-interp.h>
#include <wabt/interp/interp.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>

namespace wasm_host::detail {

namespace interp = wabt::interp;

// Compiled code nests calls exactly as deep as the interpreter does.
static_assert(KESTRUNE_WASM_MAX_CALL_DEPTH == interp::Thread::Options::kDefaultCallStackSize);

struct InterpretedModule::Impl {
    // The reader and each call's store take the same features, so a module runs under the rules it
    // was read with.
    wabt::Features features;
    interp::ModuleDesc desc;
    InterpreterSettings settings;
};

namespace {

// One call's fresh store and instance, driven by the call protocol.
class InterpretedInstance final : public ModuleInstance {
public:
    InterpretedInstance(const InterpretedModule::Impl& module, CallProtocol& protocol)
        : m_module(module), m_settings(module.settings), m_protocol(protocol), m_store(module.features)
    {
    }

    std::optional<std::string> instantiate() override
    {
        auto module = interp::Module::New(m_store, m_module.desc);
        interp::FuncType fill_type({wabt::Type::I64, wabt::Type::I64}, {wabt::Type::I32});
        // The callback holds `this`, so the instance must stay at one address while its store
        // lives. Instantiate takes the function by position, without a name.
        auto fill_buffer = interp::HostFunc::New(
            m_store, fill_type,
            [this](interp::Thread&, const interp::Values& params, interp::Values& results, interp::Trap::Ptr* trap) {
                return fill(params, results, trap);
            });
        interp::Trap::Ptr trap;
        m_instance = interp::Instance::Instantiate(m_store, module.ref(), {fill_buffer.ref()}, &trap);
        if (!m_instance) {
            return "starting the module failed: " + (trap ? trap->message() : std::string("no reason given"));
        }
        for (size_t i = 0; i < module->export_types().size(); ++i) {
            if (module->export_types()[i].name == "memory") {
                m_memory = m_store.UnsafeGet<interp::Memory>(m_instance->exports()[i]);
            }
        }
        // Found by index, not by export name; at() throws if the index is out of range.
        m_fuel = m_store.UnsafeGet<interp::Global>(m_instance->globals().at(m_settings.fuel_global));
        return std::nullopt;
    }

    std::optional<std::string> set_id(uint64_t id) override
    {
        return invoke("__frnt_set_id", {interp::Value::Make(id)});
    }

    std::optional<std::string> initiate_buffer(uint32_t capacity, uint64_t& descriptor) override
    {
        if (auto failure = invoke("__frnt__initiate_buffer", {interp::Value::Make(capacity)})) return failure;
        descriptor = m_results.at(0).Get<uint64_t>();
        return std::nullopt;
    }

    std::optional<std::string> run_operation(const char* name, const std::vector<uint64_t>& descriptors,
                                             uint64_t& record) override
    {
        // The number of descriptors has to match the export's parameters: two for summarize_state,
        // three for the other operations.
        interp::Values params;
        for (uint64_t descriptor : descriptors) params.push_back(interp::Value::Make(descriptor));
        if (auto failure = invoke(name, params)) return failure;
        record = m_results.at(0).Get<uint64_t>();
        return std::nullopt;
    }

    // Growing the memory can move its bytes, so the pointer must be fetched again after contract
    // code has run.
    uint8_t* memory_data() override { return m_memory->UnsafeData(); }
    uint64_t memory_size() const override { return m_memory->ByteSize(); }
    uint64_t fuel_left() const override { return m_fuel->Get().Get<uint64_t>(); }

private:
    // Calls an export; its results land in m_results.
    std::optional<std::string> invoke(const std::string& name, const interp::Values& params)
    {
        auto module = m_store.UnsafeGet<interp::Module>(m_instance->module());
        interp::Func::Ptr func;
        for (size_t i = 0; i < module->export_types().size(); ++i) {
            if (module->export_types()[i].name == name)
                func = m_store.UnsafeGet<interp::Func>(m_instance->exports()[i]);
        }
        if (!func) return "the module does not export " + name;
        // Cleared so that a call that traps or returns nothing leaves no earlier result for at(0)
        // to pick up.
        m_results.clear();
        interp::Trap::Ptr trap;
        interp::Thread thread(m_store);
        if (wabt::Failed(func->Call(thread, params, m_results, &trap))) {
            return "the contract's " + name + " failed: " + describe(trap);
        }
        return std::nullopt;
    }

    std::string describe(const interp::Trap::Ptr& trap) const
    {
        // Metered code lowers this i64 at the start of each stretch, so a negative value marks a
        // spent budget. With a budget of 10 and two stretches of 7 it goes to 3, then to -4, and
        // the code traps. Read as unsigned, -4 would look like a huge remainder, hence the cast.
        return describe_trap(static_cast<int64_t>(m_fuel->Get().Get<uint64_t>()) < 0, m_settings.instruction_budget,
                             trap ? trap->message() : std::string("no reason given"), m_memory->ByteSize(),
                             m_settings.memory_bytes);
    }

    // __frnt__fill_buffer(id, descriptor) -> the number of bytes now available
    wabt::Result fill(const interp::Values& params, interp::Values& results, interp::Trap::Ptr* trap)
    {
        std::string refusal;
        auto piece = m_protocol.fill(params[0].Get<uint64_t>(), params[1].Get<uint64_t>(), refusal);
        if (!piece) {
            *trap = interp::Trap::New(m_store, refusal);
            // Error together with the trap ends the running export, and invoke then passes the
            // refusal on through describe.
            return wabt::Result::Error;
        }
        results[0] = interp::Value::Make(*piece);
        return wabt::Result::Ok;
    }

    const InterpretedModule::Impl& m_module;
    const InterpreterSettings& m_settings;
    CallProtocol& m_protocol;
    // Must be declared before the pointers below: they release their roots in the store when
    // destroyed, and members are destroyed in reverse order.
    interp::Store m_store;
    interp::Instance::Ptr m_instance;
    interp::Memory::Ptr m_memory;
    interp::Global::Ptr m_fuel;
    interp::Values m_results;
};

}  // namespace

InterpretedModule::InterpretedModule(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
// Defined where Impl is complete, since unique_ptr needs the full type to delete it.
InterpretedModule::~InterpretedModule() = default;

InterpretedModule::ReadOutcome InterpretedModule::read(const std::vector<uint8_t>& prepared_module,
                                                       const InterpreterSettings& settings)
{
    try {
        auto impl = std::make_unique<Impl>();
        impl->settings = settings;
        wabt::ReadBinaryOptions options(impl->features, nullptr, /*read_debug_names=*/false,
                                        /*stop_on_first_error=*/true, /*fail_on_custom_section_error=*/false);
        wabt::Errors errors;
        if (wabt::Failed(interp::ReadBinaryInterp("contract", prepared_module.data(), prepared_module.size(), options,
                                                  &errors, &impl->desc))) {
            return {nullptr, wabt::FormatErrorsToString(errors, wabt::Location::Type::Binary)};
        }
        return {std::unique_ptr<InterpretedModule>(new InterpretedModule(std::move(impl))), {}};
    } catch (const std::exception& failure) {
        // An exception, such as a failed allocation, gives the same outcome as a module that does
        // not decode: a null module and the reason as text.
        return {nullptr, failure.what()};
    }
}

CallOutcome InterpretedModule::call(const char* name, const std::vector<InputBytes>& inputs) const
{
    // The instance keeps references to Impl and to the protocol, so both must outlive it. Impl is
    // only read, which lets one description serve repeated calls.
    return call_fresh_instance(m_impl->settings.exports_set_id, name, inputs, [&](CallProtocol& protocol) {
        return std::make_unique<InterpretedInstance>(*m_impl, protocol);
    });
}

}  // namespace wasm_host::detail
