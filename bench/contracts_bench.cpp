// update_state of the contracts' real modules as the stand-in node runs them, compiled ahead
// of time (wasm2c of the prepared module) and in wabt's interpreter, beside the same
// contract code compiled natively (the floor), the ratios, and the size of each module.
// The goal: compiled within 5x native.
//   - directory: 1000 new entries merged into a directory of 1000 (the result cut to 1000);
//   - content index: an index of 1000 posts updated with the publisher's next list, the
//     same 1000 posts and one more (what a publication sends); natively also at 10,000 and
//     100,000 posts. At 100,000 the state (36 MB) is over the 32 MiB above which glibc's
//     malloc maps every block afresh, so most of that time is the kernel faulting its pages
//     in; MALLOC_MMAP_MAX_=0 MALLOC_TRIM_THRESHOLD_=4000000000 shows the contract's own work.
// Then what the meter charges per post, in the compiled module under the node's budget, for
// the content index's four operations at 1,000, 10,000 and 100,000 posts: the publication's
// update, validate and summarize of the new state, and the delta a peer that lacks the
// newest post asks for; and an update whose list shares no header with the current one in
// its order (the next list, newest first), where every header is read. Every header is signed
// by the index's publisher. Each call runs in a fresh instance, whose memory the host grows and
// zeroes as the module asks: at 100,000 posts most of an update's processor time is that.
//   cmake --preset release && cmake --build --preset release -j8 --target contracts_bench
//   build/release/bin/contracts_bench
#include <compiled_contract_modules/compiled_contract_modules.h>
#include <content_index_contract/content_index_contract.h>
#include <contract_io/interface.h>
#include <kestrune/bytes.h>
#include <global_directory_contract/global_directory_contract.h>
#include <wasm_host/contract_module.h>

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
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

// The publisher of the content index: its key pair, from a fixed seed.
struct Publisher {
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key{};

    Publisher()
    {
        if (sodium_init() < 0) std::abort();
        std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
        seed.fill(0x42);
        crypto_sign_seed_keypair(public_key.data(), secret_key.data(), seed.data());
    }
};

const Publisher& publisher()
{
    static const Publisher keys;
    return keys;
}

Bytes publisher_parameters() { return Bytes(publisher().public_key.begin(), publisher().public_key.end()); }

kestrune_types::PostMetadataHeader signed_header(uint32_t n)
{
    auto header = filled<kestrune_types::PostMetadataHeader>(n);
    Bytes message = kestrune_types::header_signable_bytes(header);
    crypto_sign_detached(header.signature.data(), nullptr, message.data(), message.size(),
                         publisher().secret_key.data());
    return header;
}

// An index of `count` posts signed by the publisher, made once per count.
const Bytes& content_index_state(uint32_t count)
{
    static std::map<uint32_t, Bytes> made;
    auto found = made.find(count);
    if (found != made.end()) return found->second;
    kestrune_types::ContentIndexState state;
    std::copy(publisher().public_key.begin(), publisher().public_key.end(), state.publication_id.begin());
    for (uint32_t n = 0; n < count; ++n) state.posts.push_back(signed_header(n));
    state.last_sequence_num = count;
    return made.emplace(count, kestrune_types::encode(state)).first->second;
}

// The update list a publication sends: the index of `count` posts and one more.
Bytes next_publication(uint32_t count)
{
    return wasm_host::encode_update_list(std::vector{
        wasm_host::StateUpdate{wasm_host::StateUpdate::Kind::state, {}, content_index_state(count + 1), {}}});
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

Case content_index_case_of(uint32_t posts)
{
    return Case{CONTENT_INDEX_WASM, content_index_contract::operations(), publisher_parameters(),
                content_index_state(posts), next_publication(posts)};
}

const Case& content_index_case()
{
    static const Case c = content_index_case_of(1000);
    return c;
}

const Case& content_index_case_10000()
{
    static const Case c = content_index_case_of(10'000);
    return c;
}

const Case& content_index_case_100000()
{
    static const Case c = content_index_case_of(100'000);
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
BENCHMARK_CAPTURE(native, content_index_10000_posts, &content_index_case_10000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(native, content_index_100000_posts, &content_index_case_100000)->Unit(benchmark::kMillisecond);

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

// What the meter charges one call, per post of the index, the share of the node's budget the
// whole call takes and the processor time it took; the failure when the call does not complete
// within that budget.
std::string charged_per_post(const wasm_host::ContractModule& module, wasm_host::Operation operation,
                             std::vector<wasm_host::ByteView> inputs, uint32_t posts)
{
    const std::clock_t started = std::clock();
    auto result = module.call(operation, inputs);
    const double milliseconds = 1000.0 * static_cast<double>(std::clock() - started) / CLOCKS_PER_SEC;
    if (!result) return "fails: " + result.error().chain_text();
    if (result->kind != wasm_host::result_kind_of(operation)) return "answers an error";
    const auto charged = static_cast<double>(result->instructions_charged);
    char text[64];
    std::snprintf(text, sizeof text, "%6.0f (%4.1f%%, %4.0f ms)", charged / posts,
                  100 * charged / static_cast<double>(wasm_host::Limits{}.instruction_budget), milliseconds);
    return text;
}

// An update whose list shares no header with the current one in its order, so that none is
// recognised by its bytes and every one is read: the publisher's next list, newest first.
Bytes next_publication_newest_first(uint32_t count)
{
    auto state = kestrune_types::decode<kestrune_types::ContentIndexState>(content_index_state(count + 1));
    if (!state) std::abort();
    std::reverse(state->posts.begin(), state->posts.end());
    return wasm_host::encode_update_list(std::vector{
        wasm_host::StateUpdate{wasm_host::StateUpdate::Kind::state, {}, kestrune_types::encode(*state), {}}});
}

void print_metered_costs()
{
    static wasm_host::CompiledModules built_in({.built_in = compiled_contract_modules::all(), .cache_dir = {}});
    auto module = wasm_host::ContractModule::load(read_file(CONTENT_INDEX_WASM), {}, &built_in);
    if (!module || !module->runs_compiled()) {
        std::printf("content index: no compiled module to meter\n");
        return;
    }
    std::printf(
        "content index, instructions charged per post (the call's share of the budget of %ju, its processor time):\n",
        static_cast<uintmax_t>(wasm_host::Limits{}.instruction_budget));
    const Bytes parameters = publisher_parameters();
    for (uint32_t posts : {1000u, 10'000u, 100'000u}) {
        const Bytes& before = content_index_state(posts);
        const Bytes& after = content_index_state(posts + 1);
        const Bytes update_list = next_publication(posts);
        const Bytes related_map = wasm_host::encode_related_map({});
        Bytes summary;
        if (auto summarized = module->summarize_state(parameters, before)) {
            if (auto* bytes = std::get_if<Bytes>(&*summarized)) summary = *bytes;
        }
        const Bytes unshared_list = next_publication_newest_first(posts);
        using wasm_host::Operation;
        std::printf(
            "  %6u posts  update %s  validate %s  summarize %s  delta %s  update sharing nothing in order %s\n", posts,
            charged_per_post(*module, Operation::update_state, {parameters, before, update_list}, posts).c_str(),
            charged_per_post(*module, Operation::validate_state, {parameters, after, related_map}, posts).c_str(),
            charged_per_post(*module, Operation::summarize_state, {parameters, after}, posts).c_str(),
            charged_per_post(*module, Operation::get_state_delta, {parameters, after, summary}, posts).c_str(),
            charged_per_post(*module, Operation::update_state, {parameters, before, unshared_list}, posts).c_str());
    }
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratios();
    print_metered_costs();
    for (const char* path : {CONTENT_INDEX_WASM, GLOBAL_DIRECTORY_WASM, PUBLISHER_PROFILE_WASM, POST_DATA_WASM}) {
        std::printf("%-34s %8ju bytes\n", std::filesystem::path(path).filename().c_str(),
                    static_cast<uintmax_t>(std::filesystem::file_size(path)));
    }
    benchmark::Shutdown();
}
