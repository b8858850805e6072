#include "compiled_modules_impl.h"

#include "compiled_abi.h"
#include "module_compiler.h"

#include <kestrune/hex.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <system_error>
#include <tuple>

namespace wasm_host {

using kestrune::Error;
namespace fs = std::filesystem;

namespace {

constexpr size_t max_queued_compiles = 16;
constexpr std::string_view build_suffix = ".build-";
constexpr std::string_view object_suffix = ".so";

// Code is loaded from `folder` only when no one but this user can have put it there.
kestrune::Result<void> check_private(const detail::Folder& folder)
{
    auto status = folder.status();
    if (!status) return std::move(status).error();
    const std::string name = folder.path().string();
    if (!S_ISDIR(status->st_mode)) return Error(name + " is not a directory");
    if (status->st_uid != geteuid()) {
        return Error(name + " belongs to another user (uid " + std::to_string(status->st_uid) + ")");
    }
    if (status->st_mode & (S_IRWXG | S_IRWXO)) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status->st_mode & 07777));
        return Error(name + " is open to other users (mode " + mode + ")");
    }
    return {};
}

// A node killed while compiling leaves its build directory (named after its pid) behind.
// One whose process is gone is removed; a running one may be another node's at work on the
// same directory, and stays.
void remove_abandoned_builds(const detail::Folder& folder)
{
    for (const auto& entry : folder.entries()) {
        const size_t at = entry.name.rfind(build_suffix);
        if (at == std::string::npos) continue;
        const std::string digits = entry.name.substr(at + build_suffix.size());
        const bool numbered = !digits.empty() && digits.size() <= 9 &&
                              std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (!numbered) continue;
        const auto pid = static_cast<pid_t>(std::stol(digits));
        if (pid <= 0 || kill(pid, 0) == 0 || errno != ESRCH) continue;
        folder.remove(entry.name);
    }
}

bool is_object(const detail::Folder::Entry& entry)
{
    return S_ISREG(entry.status.st_mode) && entry.name.ends_with(object_suffix);
}

// Objects made by other tools, or named the way earlier versions named them, are never
// loaded again.
void remove_objects_of_other_stamps(const detail::Folder& folder, const std::string& prefix)
{
    for (const auto& entry : folder.entries()) {
        if (is_object(entry) && !entry.name.starts_with(prefix)) folder.remove(entry.name);
    }
}

// Whether a module that a compile is for is still loaded somewhere.
bool wanted(const std::vector<std::weak_ptr<detail::EngineSlot>>& slots)
{
    return std::any_of(slots.begin(), slots.end(), [](const auto& slot) { return !slot.expired(); });
}

struct RemoveWhenDone {
    const detail::Folder& folder;
    std::string name;
    ~RemoveWhenDone() { folder.remove(name); }
};

}  // namespace

CompiledModules::CompiledModules(Settings settings) : m_impl(std::make_shared<Impl>(std::move(settings))) {}
CompiledModules::~CompiledModules() = default;

void CompiledModules::wait_until_idle() const
{
    std::unique_lock lock(m_impl->m_mutex);
    m_impl->m_changed.wait(lock, [&] {
        return m_impl->m_queue.empty() && !m_impl->m_busy && m_impl->m_cache_state != Impl::CacheState::opening;
    });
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

void CompiledModules::Impl::start_worker()
{
    if (m_worker.joinable()) return;
    m_cache_state = CacheState::opening;
    m_worker = std::thread([this] { work(); });
}

kestrune::Result<CompiledModules::Impl::Cache> CompiledModules::Impl::open_cache()
{
    const fs::path& directory = m_settings.cache_dir;
    std::error_code error;
    if (directory.has_parent_path()) fs::create_directories(directory.parent_path(), error);
    if (mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
        return Error("creating " + directory.string() + " failed: " + std::strerror(errno));
    }
    auto folder = detail::Folder::open(directory);
    if (!folder) return std::move(folder).error();
    if (auto checked = check_private(*folder); !checked) return std::move(checked).error();
    remove_abandoned_builds(*folder);

    kestrune::Result<detail::Hash> stamp = Error("the tools were not asked");
    {
        const std::string scratch_name = build_name("toolchain");
        auto scratch = folder->make_folder(scratch_name);
        if (!scratch) return std::move(scratch).error();
        RemoveWhenDone remove_scratch{*folder, scratch_name};
        detail::CommandOptions options;
        options.time_limit = m_settings.probe_time_limit;
        options.stop = &m_stop;
        stamp = detail::toolchain_stamp(*scratch, options);
    }
    if (!stamp) return std::move(stamp).error();
    remove_objects_of_other_stamps(*folder, kestrune::hex::encode(*stamp) + "-");
    return Cache{std::move(*folder), *stamp};
}

std::string CompiledModules::Impl::object_name(const detail::Hash& hash) const
{
    return kestrune::hex::encode(m_cache->toolchain) + "-" + kestrune::hex::encode(hash) + std::string(object_suffix);
}

std::string CompiledModules::Impl::build_name(const std::string& name) const
{
    return name + std::string(build_suffix) + std::to_string(getpid());
}

std::shared_ptr<const detail::CompiledCode> CompiledModules::Impl::load_cached(const detail::Hash& hash)
{
    const detail::Folder& folder = m_cache->folder;
    const std::string name = object_name(hash);
    const auto status = folder.status_of(name);
    if (!status || !S_ISREG(status->st_mode)) return nullptr;
    // The dynamic loader takes a path: one through the checked folder's descriptor. It knows
    // the library by that path while it is loaded, so a later cache whose folder has the same
    // descriptor number is handed this library for an object of the same name meanwhile: the
    // same module, compiled by the same tools.
    auto code = detail::CompiledCode::load(folder.path_through_descriptor(name), hash);
    if (!code) {
        // Made by another build or damaged: compile it anew.
        folder.remove(name);
        return nullptr;
    }
    // Used now: among the last to go when the directory outgrows its limit.
    folder.touch(name);
    return *code;
}

std::shared_ptr<const detail::CompiledCode> CompiledModules::Impl::find(const detail::Hash& hash)
{
    if (auto built_in = m_built_in.find(hash); built_in != m_built_in.end()) return built_in->second;
    if (m_settings.cache_dir.empty()) return nullptr;
    {
        std::lock_guard lock(m_mutex);
        if (auto loaded = m_loaded.find(hash); loaded != m_loaded.end()) {
            if (auto code = loaded->second.lock()) return code;
        }
        if (m_cache_state != CacheState::open) {
            if (m_cache_state == CacheState::unopened && !m_stopping) start_worker();
            return nullptr;
        }
    }
    auto code = load_cached(hash);
    if (!code) return nullptr;
    std::lock_guard lock(m_mutex);
    return keep_loaded(hash, std::move(code));
}

std::shared_ptr<const detail::CompiledCode> CompiledModules::Impl::keep_loaded(
    const detail::Hash& hash, std::shared_ptr<const detail::CompiledCode> code)
{
    std::erase_if(m_loaded, [](const auto& entry) { return entry.second.expired(); });
    auto [kept, added] = m_loaded.emplace(hash, code);
    if (added) return code;
    if (auto earlier = kept->second.lock()) return earlier;
    kept->second = code;
    return code;
}

void CompiledModules::Impl::request(const detail::Hash& hash, Bytes prepared_module, bool exports_set_id,
                                    std::weak_ptr<detail::EngineSlot> slot)
{
    if (m_settings.cache_dir.empty()) return;
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping || m_cache_state == CacheState::off || m_failed.count(hash)) return;
        if (m_busy && m_running_hash == hash) {
            m_running_slots.push_back(std::move(slot));
            return;
        }
        auto queued = std::find_if(m_queue.begin(), m_queue.end(), [&](const Job& job) { return job.hash == hash; });
        if (queued != m_queue.end()) {
            queued->slots.push_back(std::move(slot));
            return;
        }
        // Queued compiles of modules that were let go since are not run.
        std::erase_if(m_queue, [](const Job& job) { return !wanted(job.slots); });
        // Compiling is for the few modules a node keeps running; past that, and against
        // clients that send module after module, the rest stay interpreted.
        if (m_queue.size() >= max_queued_compiles) return;
        m_queue.push_back(Job{hash, std::move(prepared_module), exports_set_id, {std::move(slot)}});
        start_worker();
    }
    m_changed.notify_all();
}

void CompiledModules::Impl::work()
{
    auto opened = open_cache().context("compiled contract modules are off");
    if (!opened) {
        const std::string reason = opened.error().chain_text();
        // Told before wait_until_idle can return; not when the cache was closed while opening.
        if (m_settings.log && !m_stop) m_settings.log(reason);
        {
            std::lock_guard lock(m_mutex);
            m_cache_state = CacheState::off;
            m_last_failure = reason;
            m_queue.clear();
        }
        m_changed.notify_all();
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_cache.emplace(std::move(*opened));
        m_cache_state = CacheState::open;
        // Until the directory is kept within its limit.
        m_busy = true;
    }
    keep_within_size_limit();
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            m_busy = false;
            m_changed.notify_all();
            m_changed.wait(lock, [&] { return m_stopping || !m_queue.empty(); });
            if (m_stopping) return;
            job = std::move(m_queue.front());
            m_queue.pop_front();
            if (!wanted(job.slots)) continue;  // its module was let go while it waited
            m_busy = true;
            m_running_hash = job.hash;
            m_running_slots = std::move(job.slots);
        }
        auto code = compile(job);
        {
            std::lock_guard lock(m_mutex);
            // Also the slots of modules of the same hash loaded while the compile ran. Code that
            // no module runs any more is unloaded at once.
            if (code) {
                const auto kept = keep_loaded(job.hash, *code);
                for (const auto& weak : m_running_slots) {
                    if (auto slot = weak.lock()) slot->run_compiled(kept);
                }
            } else if (wanted(m_running_slots)) {
                m_failed.insert(job.hash);
                m_last_failure = code.error().chain_text();
            }
            m_running_slots.clear();
        }
        if (code) keep_within_size_limit();
    }
}

void CompiledModules::Impl::keep_within_size_limit()
{
    const detail::Folder& folder = m_cache->folder;
    // The objects this process has loaded are in use now, later than any other.
    std::set<std::string> in_use;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [hash, code] : m_loaded) {
            if (!code.expired()) in_use.insert(object_name(hash));
        }
    }
    struct Object {
        bool in_use;
        timespec modified;
        std::string name;
        uint64_t size;
    };
    std::vector<Object> objects;
    uint64_t total = 0;
    for (auto& entry : folder.entries()) {
        if (!is_object(entry)) continue;
        const auto size = static_cast<uint64_t>(entry.status.st_size);
        total += size;
        objects.push_back({in_use.count(entry.name) > 0, entry.status.st_mtim, std::move(entry.name), size});
    }
    if (total <= m_settings.cache_size_limit) return;
    std::sort(objects.begin(), objects.end(), [](const Object& a, const Object& b) {
        return std::tie(a.in_use, a.modified.tv_sec, a.modified.tv_nsec) <
               std::tie(b.in_use, b.modified.tv_sec, b.modified.tv_nsec);
    });
    for (const Object& object : objects) {
        if (total <= m_settings.cache_size_limit) break;
        folder.remove(object.name);
        total -= object.size;
    }
}

kestrune::Result<std::shared_ptr<const detail::CompiledCode>> CompiledModules::Impl::compile(const Job& job)
{
    if (auto code = load_cached(job.hash)) return code;
    const detail::Folder& folder = m_cache->folder;
    const std::string hex = kestrune::hex::encode(job.hash);
    const std::string name = object_name(job.hash);

    // Everything is made in a directory of this process's own and moved into place whole,
    // so that a half-written object is never loaded.
    const std::string build_name = this->build_name(hex);
    auto build = folder.make_folder(build_name);
    if (!build) return std::move(build).error();
    RemoveWhenDone remove_build{folder, build_name};

    // wasm2c names the header's guard after the file, so the names start with a letter.
    if (auto wrote = build->write_file("module.wasm", job.prepared_module); !wrote) return std::move(wrote).error();
    detail::CommandOptions options;
    options.time_limit = m_settings.compile_time_limit;
    options.stop = &m_stop;
    // A compile whose modules were all let go meanwhile is stopped: its code would be
    // unloaded as soon as it was made.
    options.abandoned = [this] {
        std::lock_guard lock(m_mutex);
        return !wanted(m_running_slots);
    };
    options.log = "commands.log";
    detail::ModuleSource source;
    source.module_name = "m" + hex;
    source.table_symbol = "kestrune_compiled_module";
    source.exports_set_id = job.exports_set_id;
    source.prepared_hash = job.hash;
    auto made = detail::write_module_source(*build, "module.wasm", "module.c", source, options);
    if (made) made = detail::compile_shared_object(*build, "module.c", "module.so", options);
    if (!made) {
        // The start of the output: the compiler may write a great deal about a large module.
        constexpr size_t shown = 2000;
        auto log = build->read_file(options.log, shown + 1);
        std::string output = log ? std::move(*log) : std::string();
        if (output.size() > shown) output = output.substr(0, shown) + "...";
        std::string reason = made.error().chain_text();
        if (!output.empty()) reason += "; the output: " + output;
        return Error(reason).context("compiling the contract module " + hex);
    }
    if (auto moved = build->move("module.so", folder, name); !moved) return std::move(moved).error();
    return detail::CompiledCode::load(folder.path_through_descriptor(name), job.hash);
}

}  // namespace wasm_host
