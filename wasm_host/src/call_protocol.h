// One call of a contract module by the buffer protocol, the same whether the module runs in
// the interpreter or compiled: the id, one buffer per input filled on request, the
// operation, the result record. Every read and write of the module's memory is checked
// against the memory's current size. Built as C++17 too (the interpreter's layer).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wasm_host::detail {

struct InputBytes {
    const uint8_t* data = nullptr;
    size_t size = 0;
    uint64_t declared_length = 0;  // what the length prefix says; normally `size`
};

// A completed call's result record, or the reason there is none.
struct CallOutcome {
    bool completed = false;
    uint32_t kind = 0;
    std::vector<uint8_t> data;
    std::string error;
    uint64_t fuel_left = 0;  // the metering counter when the operation returned
};

// A fresh instance of a module for one call. Each step answers the reason when the module
// failed in it (a trap, the budget), nothing when it completed.
class ModuleInstance {
public:
    virtual ~ModuleInstance() = default;
    virtual std::optional<std::string> instantiate() = 0;
    virtual std::optional<std::string> set_id(uint64_t id) = 0;
    virtual std::optional<std::string> initiate_buffer(uint32_t capacity, uint64_t& descriptor) = 0;
    virtual std::optional<std::string> run_operation(const char* name, const std::vector<uint64_t>& descriptors,
                                                     uint64_t& record) = 0;
    virtual uint8_t* memory_data() = 0;
    virtual uint64_t memory_size() const = 0;
    // The metering counter as it stands now.
    virtual uint64_t fuel_left() const = 0;
};

// A module ready to be called, however it runs. Calls may run on several threads at once.
class ModuleEngine {
public:
    virtual ~ModuleEngine() = default;
    // Calls the exported operation `name` with one buffer per input, in order.
    virtual CallOutcome call(const char* name, const std::vector<InputBytes>& inputs) const = 0;
};

// Why a module's call stopped, in the same words for both ways of running it.
std::string describe_trap(bool out_of_fuel, uint64_t instruction_budget, const std::string& trap_message,
                          uint64_t memory_size, uint64_t memory_limit);

class CallProtocol {
public:
    explicit CallProtocol(bool exports_set_id);

    CallOutcome run(ModuleInstance& instance, const char* name, const std::vector<InputBytes>& inputs);

    // The module's __frnt__fill_buffer(id, descriptor): the number of bytes now in the
    // buffer, or nothing with the reason in `refusal` when the request cannot be served.
    std::optional<uint32_t> fill(uint64_t id, uint64_t descriptor, std::string& refusal);

private:
    struct PendingInput {
        uint64_t descriptor = 0;
        uint64_t data = 0;
        uint64_t capacity = 0;
        uint64_t read_cell = 0;
        uint64_t write_cell = 0;
        InputBytes bytes;
        size_t delivered = 0;
    };

    std::optional<std::string> hand_over(InputBytes input, uint64_t& descriptor);
    std::optional<std::string> read_result_record(uint64_t address, CallOutcome& outcome);
    bool buffer_in_bounds(const PendingInput& input) const;
    bool in_bounds(uint64_t address, uint64_t size) const;
    uint8_t* memory_at(uint64_t address);
    template <typename T>
    T load(uint64_t address);
    template <typename T>
    void store(uint64_t address, T value);

    const bool m_exports_set_id;
    const uint64_t m_call_id;
    ModuleInstance* m_instance = nullptr;
    std::vector<PendingInput> m_inputs;
};

// One call on a fresh instance made by `make_instance`; what the call throws becomes its
// failure.
CallOutcome call_fresh_instance(bool exports_set_id, const char* name, const std::vector<InputBytes>& inputs,
                                const std::function<std::unique_ptr<ModuleInstance>(CallProtocol&)>& make_instance);

}  // namespace wasm_host::detail
