#include "compiled_module.h"

#include "compiled_abi.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>

// The import instance the compiled code hands back to __frnt__fill_buffer: the call's
// protocol, and why the host refused a request.
struct Z_freenet_contract_io_instance_t {
    wasm_host::detail::CallProtocol* protocol = nullptr;
    std::string refusal;
};

// The one import of every compiled contract module. A refusal traps; the frames a trap
// leaves hold nothing to clean up (the refusal text lives in the import instance).
extern "C" uint32_t Z_freenet_contract_ioZ___frnt__fill_buffer(Z_freenet_contract_io_instance_t* io, uint64_t id,
                                                               uint64_t descriptor)
{
    std::optional<uint32_t> piece;
    try {
        piece = io->protocol->fill(id, descriptor, io->refusal);
    } catch (const std::exception& failure) {
        io->refusal = std::string("the host failed to deliver input: ") + failure.what();
    }
    if (!piece) wasm_rt_trap(WASM_RT_TRAP_UNREACHABLE);
    return *piece;
}

namespace wasm_host::detail {

using kestrune::Error;

namespace {

// How many CompiledCode objects hold each module's table. A module's init_module runs when the
// first of them comes, before any instance: a loaded library is unloaded once the last one
// goes, and a later load maps it afresh, uninitialised. A library is unloaded under the same
// lock, so that a load of it meanwhile is initialised again, whichever mapping it gets.
std::mutex& holders_mutex()
{
    static std::mutex mutex;
    return mutex;
}
std::map<const kestrune_compiled_module*, std::size_t>& holders()
{
    static std::map<const kestrune_compiled_module*, std::size_t> counts;
    return counts;
}

// Runs `body` with the module's traps caught.
template <typename Body>
wasm_rt_trap_t guarded(Body& body)
{
    return kestrune_wasm_guarded([](void* frame) { (*static_cast<Body*>(frame))(); }, &body);
}

class CompiledInstance final : public ModuleInstance {
public:
    CompiledInstance(const kestrune_compiled_module& code, const CompiledSettings& settings, CallProtocol& protocol)
        : m_code(code), m_settings(settings)
    {
        m_io.protocol = &protocol;
    }

    ~CompiledInstance() override
    {
        if (!m_instance) return;
        m_code.release(m_instance);
        std::free(m_instance);
    }

    std::optional<std::string> instantiate() override
    {
        m_instance = std::calloc(1, m_code.instance_size);
        if (!m_instance) return std::string("starting the module failed: the host is out of memory");
        auto body = [this] { m_code.instantiate(m_instance, &m_io); };
        if (wasm_rt_trap_t trap = guarded(body); trap != WASM_RT_TRAP_NONE) {
            return "starting the module failed: " + std::string(wasm_rt_strerror(trap));
        }
        m_memory = m_code.memory(m_instance);
        return std::nullopt;
    }

    std::optional<std::string> set_id(uint64_t id) override
    {
        auto body = [&] { m_code.set_id(m_instance, id); };
        return checked("__frnt_set_id", guarded(body));
    }

    std::optional<std::string> initiate_buffer(uint32_t capacity, uint64_t& descriptor) override
    {
        auto body = [&] { descriptor = m_code.initiate_buffer(m_instance, capacity); };
        return checked("__frnt__initiate_buffer", guarded(body));
    }

    std::optional<std::string> run_operation(const char* name, const std::vector<uint64_t>& descriptors,
                                             uint64_t& record) override
    {
        const uint64_t* d = descriptors.data();
        auto* instance = m_instance;
        const auto& code = m_code;
        wasm_rt_trap_t trap = WASM_RT_TRAP_NONE;
        if (std::strcmp(name, "summarize_state") == 0 && descriptors.size() == 2) {
            auto body = [&] { record = code.summarize_state(instance, d[0], d[1]); };
            trap = guarded(body);
        } else if (descriptors.size() == 3) {
            auto operation = std::strcmp(name, "validate_state") == 0    ? code.validate_state
                             : std::strcmp(name, "update_state") == 0    ? code.update_state
                             : std::strcmp(name, "get_state_delta") == 0 ? code.get_state_delta
                                                                         : nullptr;
            if (!operation) return "the module does not export " + std::string(name);
            auto body = [&] { record = operation(instance, d[0], d[1], d[2]); };
            trap = guarded(body);
        } else {
            return "the module does not export " + std::string(name) + " for " + std::to_string(descriptors.size()) +
                   " inputs";
        }
        return checked(name, trap);
    }

    uint8_t* memory_data() override { return m_memory->data; }
    uint64_t memory_size() const override { return m_memory->size; }
    uint64_t fuel_left() const override { return *m_code.fuel(m_instance); }

private:
    std::optional<std::string> checked(const std::string& name, wasm_rt_trap_t trap) const
    {
        if (trap == WASM_RT_TRAP_NONE) return std::nullopt;
        bool out_of_fuel = static_cast<int64_t>(*m_code.fuel(m_instance)) < 0;
        std::string message = m_io.refusal.empty() ? std::string(wasm_rt_strerror(trap)) : m_io.refusal;
        return "the contract's " + name + " failed: " +
               describe_trap(out_of_fuel, m_settings.instruction_budget, message, m_memory->size,
                             m_settings.memory_bytes);
    }

    const kestrune_compiled_module& m_code;
    const CompiledSettings& m_settings;
    Z_freenet_contract_io_instance_t m_io;
    void* m_instance = nullptr;
    wasm_rt_memory_t* m_memory = nullptr;
};

}  // namespace

CompiledCode::CompiledCode(const kestrune_compiled_module& table, void* library) : m_table(table), m_library(library)
{
    std::lock_guard lock(holders_mutex());
    if (holders()[&m_table]++ > 0) return;
    wasm_rt_init();
    m_table.init_module();
}

// The library goes with its last holder: a node that runs module after module keeps only
// the code of those it still runs.
CompiledCode::~CompiledCode()
{
    std::lock_guard lock(holders_mutex());
    if (--holders()[&m_table] == 0) holders().erase(&m_table);
    if (m_library) dlclose(m_library);
}

Hash CompiledCode::hash() const
{
    Hash hash;
    std::copy(std::begin(m_table.prepared_hash), std::end(m_table.prepared_hash), hash.begin());
    return hash;
}

std::shared_ptr<const CompiledCode> CompiledCode::built_in(const kestrune_compiled_module& table)
{
    return std::shared_ptr<const CompiledCode>(new CompiledCode(table, nullptr));
}

kestrune::Result<std::shared_ptr<const CompiledCode>> CompiledCode::load(const std::filesystem::path& shared_object,
                                                                         const Hash& expected)
{
    void* library = dlopen(shared_object.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) return Error(std::string("loading the compiled module failed: ") + dlerror());
    auto* table = static_cast<const kestrune_compiled_module*>(dlsym(library, "kestrune_compiled_module"));
    if (!table || table->abi_version != KESTRUNE_COMPILED_ABI_VERSION ||
        !std::equal(expected.begin(), expected.end(), std::begin(table->prepared_hash))) {
        // Unloaded at once, so that a file compiled anew under the same name is read anew.
        dlclose(library);
        return Error("the compiled module " + shared_object.string() + " is not the one expected");
    }
    return std::shared_ptr<const CompiledCode>(new CompiledCode(*table, library));
}

CompiledModule::CompiledModule(std::shared_ptr<const CompiledCode> code, CompiledSettings settings)
    : m_code(std::move(code)), m_settings(settings)
{
}

CallOutcome CompiledModule::call(const char* name, const std::vector<InputBytes>& inputs) const
{
    return call_fresh_instance(m_settings.exports_set_id, name, inputs, [&](CallProtocol& protocol) {
        return std::make_unique<CompiledInstance>(m_code->table(), m_settings, protocol);
    });
}

}  // namespace wasm_host::detail
