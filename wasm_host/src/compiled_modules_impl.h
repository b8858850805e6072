// The inside of CompiledModules, shared with ContractModule::load.
#pragma once

#include <wasm_host/compiled_modules.h>
#include <wasm_host/contract_module.h>

#include "engine_slot.h"
#include "folder.h"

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
    // or left in the cache directory by an earlier compile. Nothing from the directory until
    // the compiling thread has opened it, which the first call starts.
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

    // The cache directory, checked and held open, and the stamp of the tools.
    struct Cache {
        detail::Folder folder;
        detail::Hash toolchain;
    };
    enum class CacheState { unopened, opening, open, off };

    // Starts the compiling thread, which opens the cache first; under m_mutex.
    void start_worker();
    void work();
    kestrune::Result<Cache> open_cache();
    kestrune::Result<std::shared_ptr<const detail::CompiledCode>> compile(const Job& job);
    // The object of `hash` in the open cache, loaded; nothing when there is none that loads.
    std::shared_ptr<const detail::CompiledCode> load_cached(const detail::Hash& hash);
    // `code` as the loaded code of `hash`, or the code of `hash` that another load put there
    // first; under m_mutex.
    std::shared_ptr<const detail::CompiledCode> keep_loaded(const detail::Hash& hash,
                                                            std::shared_ptr<const detail::CompiledCode> code);
    std::string object_name(const detail::Hash& hash) const;
    std::string build_name(const std::string& name) const;
    void keep_within_size_limit();

    friend class CompiledModules;

    const Settings m_settings;
    std::map<detail::Hash, std::shared_ptr<const detail::CompiledCode>> m_built_in;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    CacheState m_cache_state = CacheState::unopened;
    // Set by the compiling thread before m_cache_state turns open, and not changed after.
    std::optional<Cache> m_cache;
    // The compiled code that modules run now, held by them alone: a module let go unloads the
    // code no other module runs.
    std::map<detail::Hash, std::weak_ptr<const detail::CompiledCode>> m_loaded;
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
