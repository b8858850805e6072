#include "compiled_modules_impl.h"

#include "compiled_abi.h"
#include "module_compiler.h"

#include <freenet_keys/blake3.h>
#include <kestrune/hex.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>

namespace wasm_host {

using kestrune::Error;
namespace fs = std::filesystem;

namespace {

constexpr size_t max_queued_compiles = 16;
constexpr std::string_view build_suffix = ".build-";

// Code is loaded from `directory` only when no one but this user can have put it there.
kestrune::Result<void> check_private(const fs::path& directory)
{
    struct stat status;
    if (lstat(directory.c_str(), &status) != 0) {
        return Error("reading " + directory.string() + " failed: " + std::strerror(errno));
    }
    if (S_ISLNK(status.st_mode)) return Error(directory.string() + " is a symbolic link");
    if (!S_ISDIR(status.st_mode)) return Error(directory.string() + " is not a directory");
    if (status.st_uid != geteuid()) {
        return Error(directory.string() + " belongs to another user (uid " + std::to_string(status.st_uid) + ")");
    }
    if (status.st_mode & (S_IRWXG | S_IRWXO)) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
        return Error(directory.string() + " is open to other users (mode " + mode + ")");
    }
    return {};
}

// A node killed while compiling leaves its build directory (named after its pid) behind.
// One whose process is gone is removed; a running one may be another node's at work on the
// same directory, and stays.
void remove_abandoned_builds(const fs::path& directory)
{
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(directory, error)) {
        const std::string name = entry.path().filename().string();
        const size_t at = name.rfind(build_suffix);
        if (at == std::string::npos) continue;
        const std::string digits = name.substr(at + build_suffix.size());
        const bool numbered = !digits.empty() && digits.size() <= 9 &&
                              std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (!numbered) continue;
        const auto pid = static_cast<pid_t>(std::stol(digits));
        if (pid <= 0 || kill(pid, 0) == 0 || errno != ESRCH) continue;
        std::error_code ignored;
        fs::remove_all(entry.path(), ignored);
    }
}

struct RemoveWhenDone {
    fs::path path;
    ~RemoveWhenDone()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// A fresh, empty directory at `path`.
kestrune::Result<void> make_empty_directory(const fs::path& path)
{
    std::error_code error;
    fs::remove_all(path, error);
    fs::create_directory(path, error);
    if (error) return Error("creating " + path.string() + " failed: " + error.message());
    return {};
}

}  // namespace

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

const kestrune::Result<detail::Hash>& CompiledModules::Impl::toolchain()
{
    std::lock_guard lock(m_open_mutex);
    if (m_toolchain) return *m_toolchain;
    m_toolchain = open_cache().context("compiled contract modules are off");
    if (!*m_toolchain) {
        const std::string reason = m_toolchain->error().chain_text();
        {
            std::lock_guard failure_lock(m_mutex);
            m_last_failure = reason;
        }
        if (m_settings.log) m_settings.log(reason);
    }
    return *m_toolchain;
}

kestrune::Result<detail::Hash> CompiledModules::Impl::open_cache()
{
    const fs::path& directory = m_settings.cache_dir;
    std::error_code error;
    if (directory.has_parent_path()) fs::create_directories(directory.parent_path(), error);
    if (mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
        return Error("creating " + directory.string() + " failed: " + std::strerror(errno));
    }
    if (auto checked = check_private(directory); !checked) return std::move(checked).error();
    remove_abandoned_builds(directory);

    const fs::path scratch = build_directory_of("toolchain");
    if (auto made = make_empty_directory(scratch); !made) return std::move(made).error();
    RemoveWhenDone remove_scratch{scratch};
    detail::CommandOptions options;
    options.time_limit = m_settings.compile_time_limit;
    options.stop = &m_stop;
    return detail::toolchain_stamp(scratch, options);
}

fs::path CompiledModules::Impl::build_directory_of(const std::string& name) const
{
    return m_settings.cache_dir / (name + std::string(build_suffix) + std::to_string(getpid()));
}

fs::path CompiledModules::Impl::shared_object_of(const detail::Hash& toolchain, const detail::Hash& hash) const
{
    freenet_keys::Blake3Hasher key;
    key.update(toolchain).update(hash);
    return m_settings.cache_dir / (kestrune::hex::encode(key.finalize()) + ".so");
}

std::shared_ptr<const detail::CompiledCode> CompiledModules::Impl::find(const detail::Hash& hash)
{
    if (auto built_in = m_built_in.find(hash); built_in != m_built_in.end()) return built_in->second;
    if (m_settings.cache_dir.empty()) return nullptr;
    const auto& toolchain = this->toolchain();
    if (!toolchain) return nullptr;
    std::lock_guard lock(m_mutex);
    if (auto loaded = m_loaded.find(hash); loaded != m_loaded.end()) return loaded->second;
    std::error_code error;
    const fs::path shared_object = shared_object_of(*toolchain, hash);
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
    if (m_settings.cache_dir.empty() || !toolchain()) return;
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
    const auto& toolchain = this->toolchain();
    if (!toolchain) return toolchain.error();
    const fs::path shared_object = shared_object_of(*toolchain, job.hash);
    const std::string hex = shared_object.stem().string();
    std::error_code error;
    if (fs::exists(shared_object, error)) {
        if (auto code = detail::CompiledCode::load(shared_object, job.hash)) return code;
        fs::remove(shared_object, error);
    }

    // Everything is made in a directory of this process's own and moved into place whole,
    // so that a half-written object is never loaded.
    const fs::path build = build_directory_of(hex);
    if (auto made = make_empty_directory(build); !made) return std::move(made).error();
    RemoveWhenDone remove_build{build};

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
        // The start of the output: the compiler may write a great deal about a large module.
        constexpr size_t shown = 2000;
        std::ifstream log(options.log, std::ios::binary);
        std::string output(shown + 1, '\0');
        log.read(output.data(), static_cast<std::streamsize>(output.size()));
        output.resize(static_cast<size_t>(log.gcount()));
        if (output.size() > shown) output = output.substr(0, shown) + "...";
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
