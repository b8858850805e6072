// The inside of CompiledModules, shared with ContractModule::load.
#pragma once

#include <wasm_host/compiled_modules.h>
#include <wasm_host/contract_module.h>

#include "engine_slot.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <thread>

namespace wasm_host {

struct CompiledModules::Impl {
    explicit Impl(Settings settings);
    ~Impl();

    // The compiled form of a prepared module when there is one already: built in, loaded,
    // or left in the cache directory by an earlier compile.
    std::shared_ptr<const detail::CompiledCode> find(const detail::Hash& hash);
    // Queues a compile whose result `slot` is to run on; nothing when compiling is off or
    // this module failed to compile before.
    void request(const detail::Hash& hash, Bytes prepared_module, bool exports_set_id,
                 std::weak_ptr<detail::EngineSlot> slot);

private:
    struct Job {
        detail::Hash hash;
        Bytes prepared_module;
        bool exports_set_id = false;
        std::vector<std::weak_ptr<detail::EngineSlot>> slots;
    };

    void work();
    kestrune::Result<std::shared_ptr<const detail::CompiledCode>> compile(const Job& job);
    // The stamp of the tools, worked out when the cache directory is first used: an error
    // when no compiled code is to come from it in this run.
    const kestrune::Result<detail::Hash>& toolchain();
    kestrune::Result<detail::Hash> open_cache();
    std::filesystem::path build_directory_of(const std::string& name) const;
    std::filesystem::path shared_object_of(const detail::Hash& toolchain, const detail::Hash& hash) const;

    friend class CompiledModules;

    const Settings m_settings;
    std::map<detail::Hash, std::shared_ptr<const detail::CompiledCode>> m_built_in;

    std::mutex m_open_mutex;
    std::optional<kestrune::Result<detail::Hash>> m_toolchain;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::map<detail::Hash, std::shared_ptr<const detail::CompiledCode>> m_loaded;
    std::deque<Job> m_queue;
    std::set<detail::Hash> m_failed;
    std::string m_last_failure;
    bool m_busy = false;
    detail::Hash m_running_hash{};
    std::vector<std::weak_ptr<detail::EngineSlot>> m_running_slots;
    bool m_stopping = false;
    std::atomic<bool> m_stop{false};
    std::thread m_worker;
};

}  // namespace wasm_host
