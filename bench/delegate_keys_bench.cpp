// The cost of opening the identity: the bare Argon2id derivation with the key file's
// parameters (the floor), beside a whole unlock of an existing key file (read, derive, decrypt,
// check the keys).
//   cmake --preset release && cmake --build --preset release -j8 --target delegate_keys_bench
//   build/release/bin/delegate_keys_bench
#include "keys/cipher.h"
#include "keys/delegate_keys.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <unistd.h>

namespace {

using namespace kestrune_delegate::keys;

void argon2id_derivation(benchmark::State& state)
{
    std::array<std::uint8_t, salt_size> salt{};
    fill_random(salt);
    for (auto _ : state) {
        auto key = derive_file_key("correct horse battery staple", salt);
        benchmark::DoNotOptimize(key);
    }
}
BENCHMARK(argon2id_derivation)->Unit(benchmark::kMillisecond)->UseRealTime();

void key_file_unlock(benchmark::State& state)
{
    const auto path = std::filesystem::temp_directory_path() / ("kestrune-bench-" + std::to_string(::getpid()));
    if (!DelegateKeys::generate().save(path, "correct horse battery staple")) {
        state.SkipWithError("could not write the key file");
        return;
    }
    for (auto _ : state) {
        auto keys = DelegateKeys::unlock_existing(path, "correct horse battery staple");
        if (!keys) state.SkipWithError("unlock failed");
        benchmark::DoNotOptimize(keys);
    }
    std::filesystem::remove(path);
}
BENCHMARK(key_file_unlock)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
