#include "interpreter.h"

#include <wabt/binary-reader.h>
#include <wabt/error-formatter.h>
#include <wabt/interp/binary-reader-interp.h>
#include <wabt/interp/interp.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <optional>

namespace wasm_host::detail {

namespace interp = wabt::interp;

struct InterpretedModule::Impl {
    wabt::Features features;
    interp::ModuleDesc desc;
    InterpreterSettings settings;
};

namespace {

constexpr uint64_t max_buffer_capacity = 64 * 1024;
constexpr uint64_t page_size = 65536;

std::atomic<uint64_t> next_call_id{1};

// A failed step of a call: why there is no result record.
struct Failure {
    std::string reason;
};

// One input on its way into the module.
struct PendingInput {
    uint64_t descriptor = 0;
    uint64_t data = 0;
    uint64_t capacity = 0;
    uint64_t read_cell = 0;
    uint64_t write_cell = 0;
    InputBytes bytes;
    size_t delivered = 0;
};

// One call: a fresh store and instance, the inputs being delivered, and the memory reads
// and writes the buffer protocol needs, each checked against the memory's current size.
class CallRun {
public:
    explicit CallRun(const InterpretedModule::Impl& module)
        : m_module(module), m_settings(module.settings), m_store(module.features), m_call_id(next_call_id++)
    {
    }

    CallOutcome run(const char* name, const std::vector<InputBytes>& inputs)
    {
        CallOutcome outcome;
        std::optional<Failure> failure = instantiate();
        if (!failure && m_settings.exports_set_id) failure = invoke("__frnt_set_id", {interp::Value::Make(m_call_id)});
        interp::Values descriptors;
        for (size_t i = 0; i < inputs.size() && !failure; ++i) {
            uint64_t descriptor = 0;
            failure = hand_over(inputs[i], descriptor);
            descriptors.push_back(interp::Value::Make(descriptor));
        }
        if (!failure) failure = invoke(name, descriptors);
        if (!failure) failure = read_result_record(m_results.at(0).Get<uint64_t>(), outcome);
        if (failure) {
            outcome.error = failure->reason;
            return outcome;
        }
        outcome.completed = true;
        return outcome;
    }

private:
    std::optional<Failure> instantiate()
    {
        auto module = interp::Module::New(m_store, m_module.desc);
        interp::FuncType fill_type({wabt::Type::I64, wabt::Type::I64}, {wabt::Type::I32});
        auto fill_buffer = interp::HostFunc::New(
            m_store, fill_type,
            [this](interp::Thread&, const interp::Values& params, interp::Values& results, interp::Trap::Ptr* trap) {
                return fill(params, results, trap);
            });
        interp::Trap::Ptr trap;
        m_instance = interp::Instance::Instantiate(m_store, module.ref(), {fill_buffer.ref()}, &trap);
        if (!m_instance) {
            return Failure{"starting the module failed: " + (trap ? trap->message() : std::string("no reason given"))};
        }
        for (size_t i = 0; i < module->export_types().size(); ++i) {
            if (module->export_types()[i].name == "memory") {
                m_memory = m_store.UnsafeGet<interp::Memory>(m_instance->exports()[i]);
            }
        }
        m_fuel = m_store.UnsafeGet<interp::Global>(m_instance->globals().at(m_settings.fuel_global));
        return std::nullopt;
    }

    // Calls an export; its results land in m_results.
    std::optional<Failure> invoke(const std::string& name, const interp::Values& params)
    {
        auto module = m_store.UnsafeGet<interp::Module>(m_instance->module());
        interp::Func::Ptr func;
        for (size_t i = 0; i < module->export_types().size(); ++i) {
            if (module->export_types()[i].name == name) func = m_store.UnsafeGet<interp::Func>(m_instance->exports()[i]);
        }
        if (!func) return Failure{"the module does not export " + name};
        m_results.clear();
        interp::Trap::Ptr trap;
        interp::Thread thread(m_store);
        if (wabt::Failed(func->Call(thread, params, m_results, &trap))) {
            return Failure{"the contract's " + name + " failed: " + describe_trap(trap)};
        }
        return std::nullopt;
    }

    std::string describe_trap(const interp::Trap::Ptr& trap) const
    {
        if (static_cast<int64_t>(m_fuel->Get().Get<uint64_t>()) < 0) {
            return "it ran past its budget of " + std::to_string(m_settings.instruction_budget) + " instructions";
        }
        std::string text = "it trapped: " + (trap ? trap->message() : std::string("no reason given"));
        uint64_t limit = m_settings.memory_bytes / page_size * page_size;
        if (m_memory->ByteSize() + page_size > limit) {
            text += " (its memory had reached the limit of " + std::to_string(limit) + " bytes)";
        }
        return text;
    }

    // Makes the buffer for one input and writes its length and first piece.
    std::optional<Failure> hand_over(InputBytes input, uint64_t& descriptor)
    {
        if (input.declared_length > UINT32_MAX) {
            return Failure{"an input of " + std::to_string(input.declared_length) + " bytes does not fit a u32 length"};
        }
        uint64_t capacity = std::min<uint64_t>(max_buffer_capacity, input.declared_length + 4);
        if (auto failure = invoke("__frnt__initiate_buffer", {interp::Value::Make(static_cast<uint32_t>(capacity))})) {
            return failure;
        }
        PendingInput pending;
        pending.descriptor = m_results.at(0).Get<uint64_t>();
        pending.bytes = input;
        if (!in_bounds(pending.descriptor, 32)) return protocol_failure("its buffer descriptor lies outside its memory");
        pending.data = load<uint64_t>(pending.descriptor);
        pending.capacity = load<uint32_t>(pending.descriptor + 8);
        pending.read_cell = load<uint64_t>(pending.descriptor + 16);
        pending.write_cell = load<uint64_t>(pending.descriptor + 24);
        if (pending.capacity < capacity || !buffer_in_bounds(pending)) {
            return protocol_failure("its buffer of " + std::to_string(capacity) + " bytes is not usable");
        }
        size_t first_piece = std::min<size_t>(input.size, capacity - 4);
        store<uint32_t>(pending.data, static_cast<uint32_t>(input.declared_length));
        if (first_piece > 0) std::memcpy(memory_at(pending.data + 4), input.data, first_piece);
        pending.delivered = first_piece;
        store<uint32_t>(pending.write_cell, static_cast<uint32_t>(4 + first_piece));
        m_inputs.push_back(pending);
        descriptor = pending.descriptor;
        return std::nullopt;
    }

    // __frnt__fill_buffer(id, descriptor) -> the number of bytes now available
    wabt::Result fill(const interp::Values& params, interp::Values& results, interp::Trap::Ptr* trap)
    {
        uint64_t id = params[0].Get<uint64_t>();
        uint64_t descriptor = params[1].Get<uint64_t>();
        uint64_t expected_id = m_settings.exports_set_id ? m_call_id : UINT64_MAX;
        auto pending = std::find_if(m_inputs.begin(), m_inputs.end(),
                                    [&](const PendingInput& input) { return input.descriptor == descriptor; });
        std::string refusal;
        if (id != expected_id) {
            refusal = "asked for input with the id " + std::to_string(id) + " instead of " + std::to_string(expected_id);
        } else if (pending == m_inputs.end()) {
            refusal = "asked for input for a buffer the host did not fill";
        } else if (!buffer_in_bounds(*pending)) {
            refusal = "moved its buffer outside its memory";
        }
        if (!refusal.empty()) {
            *trap = interp::Trap::New(m_store, "the module " + refusal);
            return wabt::Result::Error;
        }
        size_t piece = std::min<size_t>(pending->bytes.size - pending->delivered, pending->capacity);
        if (piece > 0) std::memcpy(memory_at(pending->data), pending->bytes.data + pending->delivered, piece);
        pending->delivered += piece;
        store<uint32_t>(pending->read_cell, 0);
        store<uint32_t>(pending->write_cell, static_cast<uint32_t>(piece));
        results[0] = interp::Value::Make(static_cast<uint32_t>(piece));
        return wabt::Result::Ok;
    }

    std::optional<Failure> read_result_record(uint64_t address, CallOutcome& outcome)
    {
        if (!in_bounds(address, 16)) return protocol_failure("its result record lies outside its memory");
        uint64_t data = load<uint64_t>(address);
        outcome.kind = load<uint32_t>(address + 8);
        uint32_t size = load<uint32_t>(address + 12);
        if (!in_bounds(data, size)) return protocol_failure("its result data lies outside its memory");
        const uint8_t* begin = memory_at(data);
        outcome.data.assign(begin, begin + size);
        return std::nullopt;
    }

    static Failure protocol_failure(const std::string& what)
    {
        return Failure{"the contract broke the call protocol: " + what};
    }

    bool buffer_in_bounds(const PendingInput& input) const
    {
        return in_bounds(input.data, input.capacity) && in_bounds(input.read_cell, 4) && in_bounds(input.write_cell, 4);
    }

    bool in_bounds(uint64_t address, uint64_t size) const
    {
        uint64_t memory_size = m_memory->ByteSize();
        return address <= memory_size && size <= memory_size - address;
    }

    uint8_t* memory_at(uint64_t address) { return m_memory->UnsafeData() + address; }

    template <typename T>
    T load(uint64_t address)
    {
        T value = 0;
        for (size_t i = 0; i < sizeof(T); ++i) value |= T(memory_at(address)[i]) << (8 * i);
        return value;
    }

    template <typename T>
    void store(uint64_t address, T value)
    {
        for (size_t i = 0; i < sizeof(T); ++i) memory_at(address)[i] = static_cast<uint8_t>(value >> (8 * i));
    }

    const InterpretedModule::Impl& m_module;
    const InterpreterSettings& m_settings;
    interp::Store m_store;
    uint64_t m_call_id;
    interp::Instance::Ptr m_instance;
    interp::Memory::Ptr m_memory;
    interp::Global::Ptr m_fuel;
    interp::Values m_results;
    std::vector<PendingInput> m_inputs;
};

}  // namespace

InterpretedModule::InterpretedModule(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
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
        return {nullptr, failure.what()};
    }
}

CallOutcome InterpretedModule::call(const char* name, const std::vector<InputBytes>& inputs) const
{
    try {
        CallRun run(*m_impl);
        return run.run(name, inputs);
    } catch (const std::exception& failure) {
        CallOutcome outcome;
        outcome.error = std::string("running the contract's ") + name + " failed: " + failure.what();
        return outcome;
    }
}

}  // namespace wasm_host::detail
