// Client <-> stand-in node round trips on loopback: GET and UPDATE of a 1000-entry global
// directory, and a 10 MiB PUT that travels in chunks, beside a plain WebSocket round trip
// (a scripted server answering a fixed reply) as the floor. And the node's store alone: one
// contract read among many large ones.
//
//     cmake --preset release && cmake --build --preset release --target node_bench
//     build/release/bench/node_bench        (or build/release/bin/node_bench)
#include "contracts/contract_code.h"
#include "contracts/embedded_packages.h"
#include "contracts/states.h"
#include "contract_store.h"
#include "node.h"

#include <freenet_api/codec.h>
#include <freenet_api/error_text.h>
#include <freenet_api/node_link.h>

#include "run_sync.h"
#include "sample_records.h"
#include "scripted_node.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <cstring>

namespace {

using namespace freenet_api;
using freenet_api::testing::BackgroundIo;
using freenet_api::testing::run_sync;

// The world the node benchmarks share. They run one after another over the same links, so what one
// PUTs is still stored in the node when the next one runs.
struct Setup {
    Setup()
    {
        std::random_device random;
        dir = std::filesystem::temp_directory_path() / ("kestrune-node-bench-" + std::to_string(random()));
        localnode::NodeOptions options;
        options.data_dir = dir / "data";
        options.config_dir = dir / "config";
        options.ws_api_port = 0;
        // A 10 MiB post runs past the node's default bound. With a bound of their own the
        // modules are not those compiled into the node: the node compiles them in the
        // background, and the setup waits for that (see below).
        options.contract_limits.instruction_budget = 200'000'000'000;
        // The compiled modules go below the run's own random folder, so no run finds those of an
        // earlier one. The raw pointer has to be taken before the runner moves into the node, as
        // the constructor still waits on it afterwards.
        auto contract_runner = std::make_unique<localnode::WasmContractRunner>(options.contract_limits,
                                                                               options.data_dir / "compiled-modules");
        runner = contract_runner.get();
        node = std::move(localnode::Node::start(io.executor(), options, std::move(contract_runner)).value());
        // Port 0 in the options lets the system pick a free one, so the address can only be built
        // once the node has started.
        client = connect("ws://127.0.0.1:" + std::to_string(node->port()) +
                         "/v1/contract/command?encodingProtocol=native");

        directory_code = kestrune_delegate::contracts::load_code(
                             kestrune_delegate::contracts::embedded::global_directory_package())
                             .value();
        post_code = kestrune_delegate::contracts::load_code(kestrune_delegate::contracts::embedded::post_data_package())
                        .value();
        // The key covers the code hash and the parameters. The empty parameters here must match
        // those of the PUT below, or GET and UPDATE would ask for another contract.
        directory_key = ContractKey::for_code(directory_code->hash(), {});
        directory_state = kestrune_types::encode(directory_of(1000));
        ask(contract_request(PutRequest{.contract = container(*directory_code, {}), .state = directory_state}));
        // A small post, so that the node has loaded the post module too, then the compiles.
        kestrune_types::PostPayload small;
        // The timed PUTs write a counter that starts at 1 into the first bytes of their ids, so
        // this id of 0xEE bytes stays apart from theirs.
        small.post_id.fill(0xEE);
        small.content.assign(100, 7);
        Bytes small_parameters(small.post_id.begin(), small.post_id.end());
        ask(contract_request(
            PutRequest{.contract = container(*post_code, small_parameters), .state = kestrune_types::encode(small)}));
        runner->wait_until_compiled();

        echo.set_responder([](freenet_api::testing::ScriptedConnection& connection, const ClientRequest&) {
            connection.send(contract_answer(NotFound{}));
        });
        echo_client = connect(echo.url());
    }
    ~Setup()
    {
        // Both links close before the node they or the benchmarks use goes away, and the folder
        // goes last, once the node no longer works in it. `runner` dangles from the node's reset
        // on.
        client.reset();
        echo_client.reset();
        node.reset();
        std::filesystem::remove_all(dir);
    }

    std::unique_ptr<NodeLink> connect(const std::string& url)
    {
        return run_sync(io, NodeLink::connect(io.executor(), url)).value();
    }

    static kestrune_types::GlobalDirectoryState directory_of(std::size_t entries)
    {
        kestrune_types::GlobalDirectoryEntry like;
        like.author_display_name = "author";
        like.summary = "a summary of the post";
        like.post_contract_id = "5Hx";
        return kestrune_types::testing::numbered_directory(entries, like, [](std::size_t i) { return 100000 + i; });
    }

    static ContractContainer container(const freenet_keys::ContractCode& code, Bytes parameters)
    {
        // Computed before the return statement, because that moves `parameters` away and the key
        // needs them.
        const auto key = ContractKey::for_code(code.hash(), parameters);
        return ContractContainer{code.module(), code.hash(), std::move(parameters), key};
    }

    HostResult ask(ClientRequest request) { return ask_on(*client, std::move(request)); }
    // Sends one request and takes the next message on the link as its answer. That pairing holds
    // only while no earlier answer is outstanding, so each request needs exactly one receive
    // before the next is sent.
    HostResult ask_on(NodeLink& link, ClientRequest request)
    {
        (void)run_sync(io, link.send(std::move(request)));
        return run_sync(io, link.receive());
    }

    // Declared before the node and the links that run on its executor: members are destroyed in
    // reverse order, so it outlives them.
    BackgroundIo io;
    std::filesystem::path dir;
    localnode::WasmContractRunner* runner = nullptr;  // owned by the node
    std::unique_ptr<localnode::Node> node;
    std::unique_ptr<NodeLink> client;
    freenet_api::testing::ScriptedNode echo;
    std::unique_ptr<NodeLink> echo_client;
    freenet_keys::SharedContractCode directory_code;
    freenet_keys::SharedContractCode post_code;
    ContractKey directory_key;
    Bytes directory_state;
};

Setup& setup()
{
    // Built on the first call and kept until the program exits. Each caller fetches it ahead of
    // its timing loop, so starting the node and compiling stay out of the measured time.
    static Setup instance;
    return instance;
}

void BM_WebSocketRoundTripFloor(benchmark::State& state)
{
    Setup& s = setup();
    for (auto _ : state) benchmark::DoNotOptimize(s.ask_on(*s.echo_client, contract_request(GetRequest{})));
    state.SetItemsProcessed(state.iterations());
}
// Wall-clock time, since the work happens on other threads while this one waits. Its own CPU time
// would leave most of the round trip out.
BENCHMARK(BM_WebSocketRoundTripFloor)->UseRealTime();

void BM_GetDirectory1000(benchmark::State& state)
{
    Setup& s = setup();
    for (auto _ : state) {
        auto answer = s.ask(contract_request(GetRequest{s.directory_key.instance_id}));
        if (!std::holds_alternative<HostResponse>(answer)) state.SkipWithError("GET failed");
    }
    state.SetItemsProcessed(state.iterations());
    // The size of the state as the setup encoded it, not a measurement of the answers.
    state.counters["state_bytes"] = static_cast<double>(s.directory_state.size());
}
BENCHMARK(BM_GetDirectory1000)->UseRealTime();

void BM_UpdateDirectory1000(benchmark::State& state)
{
    Setup& s = setup();
    for (auto _ : state) {
        // Sends the very bytes the setup stored, so every iteration has the same input and the
        // directory gains no new entries.
        auto answer = s.ask(contract_request(UpdateRequest{s.directory_key, FullStateUpdate{s.directory_state}}));
        if (!std::holds_alternative<HostResponse>(answer)) state.SkipWithError("UPDATE failed");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UpdateDirectory1000)->UseRealTime();

void BM_Put10MiBChunked(benchmark::State& state)
{
    Setup& s = setup();
    std::uint32_t post = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        // Filling and encoding 10 MiB is kept out of the timing; sending the request and waiting
        // for the answer are in it.
        state.PauseTiming();
        kestrune_types::PostPayload payload;
        ++post;
        // The counter makes each id, and through the parameters each contract key, a new one: on a
        // little-endian machine post 1 starts with the bytes 1, 0, 0, 0. Without it, every round
        // after the first would PUT to a contract that already exists.
        std::memcpy(payload.post_id.data(), &post, sizeof post);
        payload.content.assign(10 * 1024 * 1024, 7);
        Bytes encoded = kestrune_types::encode(payload);
        // Read here because `encoded` is moved into the request below.
        bytes = encoded.size();
        Bytes parameters(payload.post_id.begin(), payload.post_id.end());
        auto request = contract_request(
            PutRequest{.contract = Setup::container(*s.post_code, parameters), .state = std::move(encoded)});
        state.ResumeTiming();
        auto answer = s.ask(std::move(request));
        if (!std::holds_alternative<HostResponse>(answer)) {
            // Static, so that the text behind the pointer given to the library outlives this
            // block.
            static std::string failure;
            failure = "PUT failed: " + freenet_api::describe(answer);
            state.SkipWithError(failure.c_str());
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
// A fixed count keeps the node's store bounded: five rounds leave 50 MiB of post content behind.
BENCHMARK(BM_Put10MiBChunked)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// One contract read from a store of 60 contracts with states of 4 MiB: what each GET, PUT and
// peer sync pays to find a contract. Its floor is reading that one state.
void BM_FindAmong60StatesOf4MiB(benchmark::State& state)
{
    std::random_device random;
    const auto dir = std::filesystem::temp_directory_path() / ("kestrune-store-bench-" + std::to_string(random()));
    std::filesystem::create_directories(dir);
    {
        // The store lives in this inner block so that it is closed before its folder is removed.
        auto store = localnode::ContractStore::open(dir / "node.sqlite");
        if (!store) {
            state.SkipWithError("no store");
            return;
        }
        std::vector<InstanceId> ids;
        // `n` serves as id and as fill byte, so the contracts differ in key and content but share
        // one code hash. Together the states take 60 * 4 MiB = 240 MiB.
        for (std::uint8_t n = 0; n < 60; ++n) {
            localnode::StoredContract contract;
            contract.key.instance_id.fill(n);
            contract.key.code_hash.fill(0x22);
            contract.state.assign(4 << 20, n);
            if (!store->insert(contract, {9, 9})) {
                state.SkipWithError("insert failed");
                return;
            }
            ids.push_back(contract.key.instance_id);
        }
        std::size_t next = 0;
        for (auto _ : state) {
            // Goes round the ids in order, 0 to 59 and then 0 again, so consecutive reads never
            // ask for the same contract.
            auto found = store->find(ids[next++ % ids.size()]);
            // Two separate outcomes: the outer check catches a failed lookup, the inner one a
            // lookup that worked but found no contract.
            if (!found || !*found) {
                state.SkipWithError("find failed");
                break;
            }
            benchmark::DoNotOptimize((*found)->state.data());
        }
        // The cast comes before the multiplication so that the product is computed in 64 bits; 512
        // reads of 4 MiB already make 2^31 bytes.
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (4 << 20));
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}
BENCHMARK(BM_FindAmong60StatesOf4MiB)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

// The shared setup is a static, so its node stops and its folder is removed only after main has
// returned.
BENCHMARK_MAIN();
