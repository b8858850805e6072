// update_state of the contracts' real modules as the stand-in node runs them, compiled ahead
// of time (wasm2c of the prepared module) and in wabt's interpreter, beside the same
// contract code compiled natively (the floor), the ratios, and the size of each module.
// The goal: compiled within 5x native.
//   - directory: 1000 new entries merged into a directory of 1000 (the result cut to 1000);
//   - content index: an index of 1000 posts updated with the publisher's next list, the
//     same 1000 posts and one more (what a publication sends).
//   cmake --preset release && cmake --build --preset release -j8 --target contracts_bench
//   build/release/bin/contracts_bench
#include <compiled_contract_modules/compiled_contract_modules.h>
#include <content_index_contract/content_index_contract.h>
#include <contract_io/interface.h>
#include <kestrune/bytes.h>
#include <global_directory_contract/global_directory_contract.h>
#include <wasm_host/contract_module.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>

namespace {

using kestrune::Bytes;

kestrune_types::PostId post_id(uint32_t n)
{
    kestrune_types::PostId id;
    id.fill(0xA0);
    for (int i = 0; i < 4; ++i) id[15 - i] = static_cast<uint8_t>(n >> (8 * i));
    return id;
}

template <typename Record>
Record filled(uint32_t n)
{
    Record record;
    record.post_id = post_id(n);
    record.title = "A post title of ordinary length " + std::to_string(n);
    record.summary = "A summary of a sentence or two, as the editor asks for it.";
    record.post_contract_id = "8fJ3kQm2VxR7tYp4Lw9Zs6Ha1Nc5Ud3Eb2Gf7Kq4Mx";
    record.published_at = 1'700'000'000 + n;
    record.signature.fill(0x5A);
    return record;
}

Bytes directory_state(uint32_t first, uint32_t count)
{
    kestrune_types::GlobalDirectoryState state;
    for (uint32_t n = first; n < first + count; ++n) {
        auto entry = filled<kestrune_types::GlobalDirectoryEntry>(n);
        entry.author_pubkey.fill(0x11);
        entry.author_display_name = "A display name";
        state.entries.push_back(entry);
    }
    return kestrune_types::encode(state);
}

Bytes content_index_state(uint32_t count)
{
    kestrune_types::ContentIndexState state;
    state.publication_id.fill(0x11);
    for (uint32_t n = 0; n < count; ++n) state.posts.push_back(filled<kestrune_types::PostMetadataHeader>(n));
    state.last_sequence_num = count;
    return kestrune_types::encode(state);
}

Bytes read_file(const char* path)
{
    std::ifstream file(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(file)), {});
}

struct Case {
    const char* module_path;
    const contract_io::Operations& native;
    Bytes parameters;
    Bytes state;
    Bytes update_list;
};

const Case& directory_case()
{
    static const Case c{GLOBAL_DIRECTORY_WASM,
                        global_directory_contract::operations(),
                        {},
                        directory_state(0, 1000),
                        wasm_host::encode_update_list(std::vector{wasm_host::StateUpdate{
                            wasm_host::StateUpdate::Kind::state, {}, directory_state(1000, 1000), {}}})};
    return c;
}

const Case& content_index_case()
{
    static const Case c{CONTENT_INDEX_WASM, content_index_contract::operations(), Bytes(32, 0x11),
                        content_index_state(1000),
                        wasm_host::encode_update_list(std::vector{wasm_host::StateUpdate{
                            wasm_host::StateUpdate::Kind::state, {}, content_index_state(1001), {}}})};
    return c;
}

void run_module(benchmark::State& state, const Case& c, wasm_host::CompiledModules* compiled)
{
    auto module = wasm_host::ContractModule::load(read_file(c.module_path), {}, compiled);
    if (!module) {
        state.SkipWithError(module.error().chain_text().c_str());
        return;
    }
    if (module->runs_compiled() != (compiled != nullptr)) {
        state.SkipWithError("the module does not run the way asked for");
        return;
    }
    for (auto _ : state) {
        auto answer = module->update_state(c.parameters, c.state, c.update_list);
        if (!answer || !std::holds_alternative<wasm_host::UpdateAnswer>(*answer)) {
            state.SkipWithError("update_state failed");
            return;
        }
        benchmark::DoNotOptimize(answer);
    }
}

void interpreted(benchmark::State& state, const Case& (*make)()) { run_module(state, make(), nullptr); }

void compiled(benchmark::State& state, const Case& (*make)())
{
    static wasm_host::CompiledModules built_in({.built_in = compiled_contract_modules::all(), .cache_dir = {}});
    run_module(state, make(), &built_in);
}

void native(benchmark::State& state, const Case& (*make)())
{
    const Case& c = make();
    for (auto _ : state) {
        auto record = contract_io::run_update_state(c.native, c.parameters, c.state, c.update_list);
        if (record.kind != 2) state.SkipWithError("update_state failed");
        benchmark::DoNotOptimize(record);
    }
}

BENCHMARK_CAPTURE(interpreted, directory_1000_into_1000, &directory_case)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(compiled, directory_1000_into_1000, &directory_case)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(native, directory_1000_into_1000, &directory_case)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(interpreted, content_index_1000_posts, &content_index_case)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(compiled, content_index_1000_posts, &content_index_case)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(native, content_index_1000_posts, &content_index_case)->Unit(benchmark::kMillisecond);

// Keeps each run's time per iteration, to print the ratios after the table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) m_seconds[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void print_ratios() const
    {
        for (const char* name : {"directory_1000_into_1000", "content_index_1000_posts"}) {
            auto fast = m_seconds.find(std::string("native/") + name);
            if (fast == m_seconds.end() || fast->second <= 0) continue;
            for (const char* way : {"interpreted", "compiled"}) {
                auto slow = m_seconds.find(std::string(way) + "/" + name);
                if (slow == m_seconds.end()) continue;
                std::printf("%-26s %-11s / native = %.1f%s\n", name, way, slow->second / fast->second,
                            std::string_view(way) == "compiled" ? "  (goal: at most 5)" : "");
            }
        }
    }

private:
    std::map<std::string, double> m_seconds;
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratios();
    for (const char* path : {CONTENT_INDEX_WASM, GLOBAL_DIRECTORY_WASM, PUBLISHER_PROFILE_WASM, POST_DATA_WASM}) {
        std::printf("%-34s %8ju bytes\n", std::filesystem::path(path).filename().c_str(),
                    static_cast<uintmax_t>(std::filesystem::file_size(path)));
    }
    benchmark::Shutdown();
}
