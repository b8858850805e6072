#include "compiled_modules_impl.h"

#include "compiled_abi.h"
#include "module_compiler.h"

#include <kestrune/hex.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

namespace wasm_host {

using kestrune::Error;
namespace fs = std::filesystem;

namespace {
constexpr size_t max_queued_compiles = 16;
}

CompiledModules::CompiledModules(Settings settings) : m_impl(std::make_shared<Impl>(std::move(settings))) {}
CompiledModules::~CompiledModules() = default;

void CompiledModules::wait_until_idle() const
{
    std::unique_lock lock(m_impl->m_mutex);
    m_impl->m_changed.wait(lock, [&] { return m_impl->m_queue.empty() && !m_impl->m_busy; });
}

std::string CompiledModules::last_failure() const
{
    std::lock_guard lock(m_impl->m_mutex);
    return m_impl->m_last_failure;
}

CompiledModules::Impl::Impl(Settings settings) : m_settings(std::move(settings))
{
    for (const kestrune_compiled_module* table : m_settings.built_in) {
        auto code = detail::CompiledCode::built_in(*table);
        m_built_in.emplace(code->hash(), std::move(code));
    }
}

CompiledModules::Impl::~Impl()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_stop = true;
    }
    m_changed.notify_all();
    if (m_worker.joinable()) m_worker.join();
}

fs::path CompiledModules::Impl::shared_object_of(const detail::Hash& hash) const
{
    return m_settings.cache_dir / (kestrune::hex::encode(hash) + ".so");
}

std::shared_ptr<const detail::CompiledCode> CompiledModules::Impl::find(const detail::Hash& hash)
{
    if (auto built_in = m_built_in.find(hash); built_in != m_built_in.end()) return built_in->second;
    if (m_settings.cache_dir.empty()) return nullptr;
    std::lock_guard lock(m_mutex);
    if (auto loaded = m_loaded.find(hash); loaded != m_loaded.end()) return loaded->second;
    std::error_code error;
    const fs::path shared_object = shared_object_of(hash);
    if (!fs::exists(shared_object, error)) return nullptr;
    auto code = detail::CompiledCode::load(shared_object, hash);
    if (!code) {
        // Made by another build or damaged: compile it anew.
        fs::remove(shared_object, error);
        return nullptr;
    }
    m_loaded[hash] = *code;
    return *code;
}

void CompiledModules::Impl::request(const detail::Hash& hash, Bytes prepared_module, bool exports_set_id,
                                    std::weak_ptr<detail::EngineSlot> slot)
{
    if (m_settings.cache_dir.empty()) return;
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping || m_failed.count(hash)) return;
        if (m_busy && m_running_hash == hash) {
            m_running_slots.push_back(std::move(slot));
            return;
        }
        auto queued = std::find_if(m_queue.begin(), m_queue.end(), [&](const Job& job) { return job.hash == hash; });
        if (queued != m_queue.end()) {
            queued->slots.push_back(std::move(slot));
            return;
        }
        // Compiling is for the few modules a node keeps running; past that, and against
        // clients that send module after module, the rest stay interpreted.
        if (m_queue.size() >= max_queued_compiles) return;
        m_queue.push_back(Job{hash, std::move(prepared_module), exports_set_id, {std::move(slot)}});
        if (!m_worker.joinable()) m_worker = std::thread([this] { work(); });
    }
    m_changed.notify_all();
}

void CompiledModules::Impl::work()
{
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [&] { return m_stopping || !m_queue.empty(); });
            if (m_stopping) return;
            job = std::move(m_queue.front());
            m_queue.pop_front();
            m_busy = true;
            m_running_hash = job.hash;
            m_running_slots = std::move(job.slots);
        }
        auto code = compile(job);
        {
            std::lock_guard lock(m_mutex);
            // Also the slots of modules of the same hash loaded while the compile ran.
            if (code) {
                m_loaded[job.hash] = *code;
                for (const auto& weak : m_running_slots) {
                    if (auto slot = weak.lock()) slot->run_compiled(*code);
                }
            } else {
                m_failed.insert(job.hash);
                m_last_failure = code.error().chain_text();
            }
            m_running_slots.clear();
            m_busy = false;
        }
        m_changed.notify_all();
    }
}

kestrune::Result<std::shared_ptr<const detail::CompiledCode>> CompiledModules::Impl::compile(const Job& job)
{
    const std::string hex = kestrune::hex::encode(job.hash);
    const fs::path shared_object = shared_object_of(job.hash);
    std::error_code error;
    fs::create_directories(m_settings.cache_dir, error);
    if (error) return Error("creating " + m_settings.cache_dir.string() + " failed: " + error.message());
    fs::permissions(m_settings.cache_dir, fs::perms::owner_all, fs::perm_options::replace, error);

    if (fs::exists(shared_object, error)) {
        if (auto code = detail::CompiledCode::load(shared_object, job.hash)) return code;
        fs::remove(shared_object, error);
    }

    // Everything is made in a directory of this process's own and moved into place whole,
    // so that a half-written object is never loaded.
    const fs::path build = m_settings.cache_dir / (hex + ".build-" + std::to_string(getpid()));
    fs::remove_all(build, error);
    fs::create_directory(build, error);
    if (error) return Error("creating " + build.string() + " failed: " + error.message());
    struct RemoveWhenDone {
        fs::path path;
        ~RemoveWhenDone()
        {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } remove_build{build};

    // wasm2c names the header's guard after the file, so the names start with a letter.
    const fs::path wasm_file = build / "module.wasm";
    {
        std::ofstream file(wasm_file, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(job.prepared_module.data()),
                   static_cast<std::streamsize>(job.prepared_module.size()));
        if (!file.flush()) return Error("writing " + wasm_file.string() + " failed");
    }
    detail::CommandOptions options;
    options.time_limit = m_settings.compile_time_limit;
    options.stop = &m_stop;
    options.log = build / "commands.log";
    detail::ModuleSource source;
    source.module_name = "m" + hex;
    source.table_symbol = "kestrune_compiled_module";
    source.exports_set_id = job.exports_set_id;
    source.prepared_hash = job.hash;
    const fs::path c_file = build / "module.c";
    const fs::path built_object = build / "module.so";
    auto made = detail::write_module_source(wasm_file, c_file, source, options);
    if (made) made = detail::compile_shared_object(c_file, built_object, options);
    if (!made) {
        std::ifstream log(options.log);
        std::string output((std::istreambuf_iterator<char>(log)), {});
        if (output.size() > 2000) output = output.substr(0, 2000) + "...";
        std::string reason = made.error().chain_text();
        if (!output.empty()) reason += "; the output: " + output;
        return Error(reason).context("compiling the contract module " + hex);
    }
    fs::rename(built_object, shared_object, error);
    if (error)
        return Error("moving the compiled module into " + shared_object.string() + " failed: " + error.message());
    return detail::CompiledCode::load(shared_object, job.hash);
}

}  // namespace wasm_host
