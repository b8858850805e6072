/*
 * Carries one call through a module instance: instantiate it, give it an id if it exports the
 * setter, hand over the inputs, run the operation and copy out the result record. The steps are
 * chained by an optional failure text, so the first one that fails skips the rest and becomes the
 * outcome's error. While the operation runs, the module can come back through `fill`, which finds
 * its place in the list of pending inputs that `hand_over` built. Module addresses are kept as
 * offsets and checked against the memory size before use, since the module chooses them.
 */
#include "call_protocol.h"

#include "module_preparation.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>

namespace wasm_host::detail {
namespace {

constexpr uint64_t max_buffer_capacity = 64 * 1024;

// Atomic because calls may start on several threads, and each CallProtocol takes its own number
// from it.
std::atomic<uint64_t> next_call_id{1};

std::string protocol_failure(const std::string& what) { return "the contract broke the call protocol: " + what; }

}  // namespace

std::string describe_trap(bool out_of_fuel, uint64_t instruction_budget, const std::string& trap_message,
                          uint64_t memory_size, uint64_t memory_limit)
{
    if (out_of_fuel) return "it ran past its budget of " + std::to_string(instruction_budget) + " instructions";
    std::string text = "it trapped: " + trap_message;
    // Only whole pages count: with 64 KiB pages a limit of 100,000 bytes becomes 65,536. The hint
    // is added when not even one more page would fit.
    uint64_t limit = memory_limit / page_size * page_size;
    if (memory_size + page_size > limit) {
        text += " (its memory had reached the limit of " + std::to_string(limit) + " bytes)";
    }
    return text;
}

CallProtocol::CallProtocol(bool exports_set_id) : m_exports_set_id(exports_set_id), m_call_id(next_call_id++) {}

CallOutcome CallProtocol::run(ModuleInstance& instance, const char* name, const std::vector<InputBytes>& inputs)
{
    // `fill` and the memory helpers go through this pointer, so it must be set before the first
    // step and they must not be used once `run` has cleared it.
    m_instance = &instance;
    m_inputs.clear();
    CallOutcome outcome;
    std::optional<std::string> failure = instance.instantiate();
    if (!failure && m_exports_set_id) failure = instance.set_id(m_call_id);
    std::vector<uint64_t> descriptors;
    for (size_t i = 0; i < inputs.size() && !failure; ++i) {
        uint64_t descriptor = 0;
        failure = hand_over(inputs[i], descriptor);
        descriptors.push_back(descriptor);
    }
    uint64_t record = 0;
    if (!failure) failure = instance.run_operation(name, descriptors, record);
    if (!failure) failure = read_result_record(record, outcome);
    if (!failure) outcome.fuel_left = instance.fuel_left();
    m_instance = nullptr;
    if (failure) {
        outcome.error = std::move(*failure);
        return outcome;
    }
    outcome.completed = true;
    return outcome;
}

// Makes the buffer for one input and writes its length and first piece.
std::optional<std::string> CallProtocol::hand_over(InputBytes input, uint64_t& descriptor)
{
    if (input.declared_length > UINT32_MAX) {
        return "an input of " + std::to_string(input.declared_length) + " bytes does not fit a u32 length";
    }
    // The 4 bytes are the length prefix. An input of 10 bytes asks for 14; one of 100,000 asks for
    // 65,536, takes 65,532 bytes at first and leaves 34,468 to `fill`.
    uint64_t capacity = std::min<uint64_t>(max_buffer_capacity, input.declared_length + 4);
    PendingInput pending;
    if (auto failure = m_instance->initiate_buffer(static_cast<uint32_t>(capacity), pending.descriptor)) {
        return failure;
    }
    pending.bytes = input;
    if (!in_bounds(pending.descriptor, 32)) return protocol_failure("its buffer descriptor lies outside its memory");
    pending.data = load<uint64_t>(pending.descriptor);
    pending.capacity = load<uint32_t>(pending.descriptor + 8);
    pending.read_cell = load<uint64_t>(pending.descriptor + 16);
    pending.write_cell = load<uint64_t>(pending.descriptor + 24);
    // A larger buffer than requested is accepted, and refills then use all of it; a smaller one
    // could not hold the first piece.
    if (pending.capacity < capacity || !buffer_in_bounds(pending)) {
        return protocol_failure("its buffer of " + std::to_string(capacity) + " bytes is not usable");
    }
    // `size` can be below the declared length, so the copy is bounded by the bytes that exist.
    size_t first_piece = std::min<size_t>(input.size, capacity - 4);
    store<uint32_t>(pending.data, static_cast<uint32_t>(input.declared_length));
    if (first_piece > 0) std::memcpy(memory_at(pending.data + 4), input.data, first_piece);
    pending.delivered = first_piece;
    store<uint32_t>(pending.write_cell, static_cast<uint32_t>(4 + first_piece));
    m_inputs.push_back(pending);
    descriptor = pending.descriptor;
    return std::nullopt;
}

std::optional<uint32_t> CallProtocol::fill(uint64_t id, uint64_t descriptor, std::string& refusal)
{
    // A module without the id setter was never told an id and has to ask with UINT64_MAX.
    uint64_t expected_id = m_exports_set_id ? m_call_id : UINT64_MAX;
    auto pending = std::find_if(m_inputs.begin(), m_inputs.end(),
                                [&](const PendingInput& input) { return input.descriptor == descriptor; });
    if (id != expected_id) {
        refusal = "asked for input with the id " + std::to_string(id) + " instead of " + std::to_string(expected_id);
    } else if (pending == m_inputs.end()) {
        refusal = "asked for input for a buffer the host did not fill";
    } else if (!buffer_in_bounds(*pending)) {
        refusal = "moved its buffer outside its memory";
    }
    // The text doubles as the failure flag, so the caller must pass `refusal` in empty.
    if (!refusal.empty()) {
        refusal = "the module " + refusal;
        return std::nullopt;
    }
    // Refills carry no length prefix, so the piece may fill the whole capacity. Once everything is
    // delivered the piece is 0, which tells the module that the input has ended.
    size_t piece = std::min<size_t>(pending->bytes.size - pending->delivered, pending->capacity);
    if (piece > 0) std::memcpy(memory_at(pending->data), pending->bytes.data + pending->delivered, piece);
    pending->delivered += piece;
    store<uint32_t>(pending->read_cell, 0);
    store<uint32_t>(pending->write_cell, static_cast<uint32_t>(piece));
    return static_cast<uint32_t>(piece);
}

// The record is 16 bytes: data address, kind, size. The data is copied because the outcome
// outlives the instance. `kind` may already be set when this fails, so only `completed` marks a
// usable outcome.
std::optional<std::string> CallProtocol::read_result_record(uint64_t address, CallOutcome& outcome)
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

bool CallProtocol::buffer_in_bounds(const PendingInput& input) const
{
    return in_bounds(input.data, input.capacity) && in_bounds(input.read_cell, 4) && in_bounds(input.write_cell, 4);
}

bool CallProtocol::in_bounds(uint64_t address, uint64_t size) const
{
    uint64_t memory_size = m_instance->memory_size();
    // Subtracting avoids the wrap-around that `address + size` could have. In a memory of 65,536
    // bytes, address 65,530 leaves 6, so 4 bytes pass and 8 do not.
    return address <= memory_size && size <= memory_size - address;
}

// Does no check itself: callers test the range with `in_bounds` first.
uint8_t* CallProtocol::memory_at(uint64_t address) { return m_instance->memory_data() + address; }

template <typename T>
T CallProtocol::load(uint64_t address)
{
    T value = 0;
    // Assembles the value from its lowest byte up, so neither the host's byte order nor the
    // address's alignment matters.
    for (size_t i = 0; i < sizeof(T); ++i) value |= T(memory_at(address)[i]) << (8 * i);
    return value;
}

template <typename T>
void CallProtocol::store(uint64_t address, T value)
{
    for (size_t i = 0; i < sizeof(T); ++i) memory_at(address)[i] = static_cast<uint8_t>(value >> (8 * i));
}

CallOutcome call_fresh_instance(bool exports_set_id, const char* name, const std::vector<InputBytes>& inputs,
                                const std::function<std::unique_ptr<ModuleInstance>(CallProtocol&)>& make_instance)
{
    try {
        CallProtocol protocol(exports_set_id);
        // Declared after the protocol so that it is destroyed first, as the instance may keep the
        // reference it was made with.
        std::unique_ptr<ModuleInstance> instance = make_instance(protocol);
        return protocol.run(*instance, name, inputs);
    } catch (const std::exception& failure) {
        CallOutcome outcome;
        outcome.error = std::string("running the contract's ") + name + " failed: " + failure.what();
        return outcome;
    }
}

}  // namespace wasm_host::detail
