// Encoding and decoding the two large states, strict verification of a content index's
// headers; libcbor and libsodium on the same bytes as a yardstick.
//
// Encoding into a fresh buffer of several hundred kilobytes often costs more in page faults
// than in writing: glibc hands the grown heap back after each free. Run with
// GLIBC_TUNABLES=glibc.malloc.trim_threshold=67108864:glibc.malloc.mmap_threshold=16777216
// to see the writer alone.
#include <kestrune_types/ed25519.h>
#include <kestrune_types/records.h>

#include "sample_records.h"

#include <benchmark/benchmark.h>
#include <cbor.h>
#include <sodium.h>

namespace {

using namespace kestrune_types;
using kestrune_types::testing::sample_content_index;
using kestrune_types::testing::sample_directory;

// Both sample makers take this, so every figure here depends on it and runs with different values
// can't be compared.
constexpr unsigned record_count = 1000;

const GlobalDirectoryState& directory()
{
    // Built on the first call and kept for the whole process. The library may call a benchmark
    // function several times while it settles the iteration count, and those calls then share one
    // state.
    static const GlobalDirectoryState state = sample_directory(record_count);
    return state;
}

// A content index whose headers are signed by one key, as a publisher's index is.
struct SignedIndex {
    // The public half only: the secret key ends with the lambda that makes the index, so no header
    // can be signed again later.
    PublicKey key{};
    ContentIndexState state;
    // Entry i belongs to `state.posts[i]`; the signature-only benchmarks index both by the same i,
    // so order and length must match.
    std::vector<Bytes> signable;  // each header's signable bytes, computed once
};

const SignedIndex& signed_index()
{
    static const SignedIndex index = [] {
        SignedIndex made;
        // Has to come before the key pair is made. It answers 1 when the library was already
        // initialised, so only a negative result is a failure.
        if (sodium_init() < 0) std::abort();
        std::array<std::uint8_t, 64> secret{};
        crypto_sign_keypair(made.key.data(), secret.data());
        made.state = sample_content_index(record_count);
        // Taken by reference, because the signature is written into the header that stays in
        // `made.state`.
        for (PostMetadataHeader& header : made.state.posts) {
            // These bytes are taken before the signature is filled in, while
            // BM_StrictVerifyHeaders makes them again afterwards. Both must be equal, so they
            // can't depend on the signature field.
            Bytes bytes = header_signable_bytes(header);
            crypto_sign_detached(header.signature.data(), nullptr, bytes.data(), bytes.size(), secret.data());
            made.signable.push_back(std::move(bytes));
        }
        return made;
    }();
    return index;
}

template <typename Record>
void encode_state(benchmark::State& state, const Record& record)
{
    // Declared outside the loop because the totals below need it after the last buffer is gone.
    std::size_t size = 0;
    for (auto _ : state) {
        // The buffer is made and freed in each iteration, so allocation is part of the measured
        // time.
        Bytes bytes = encode(record);
        size = bytes.size();
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
    // The length of one encoding, not a rate: it doesn't grow with the iterations.
    state.counters["bytes"] = static_cast<double>(size);
}

template <typename Record>
void decode_state(benchmark::State& state, const Record& record)
{
    // Encoded once, ahead of the loop, so that only decoding is timed.
    const Bytes bytes = encode(record);
    for (auto _ : state) {
        auto decoded = decode<Record>(bytes);
        if (!decoded) state.SkipWithError("decoding failed");
        benchmark::DoNotOptimize(decoded);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void libcbor_decode(benchmark::State& state, const Bytes& bytes)
{
    for (auto _ : state) {
        cbor_load_result result;
        cbor_item_t* item = cbor_load(bytes.data(), bytes.size(), &result);
        if (item == nullptr) state.SkipWithError("libcbor failed");
        benchmark::DoNotOptimize(item);
        // Gives up the sole reference and so frees the whole tree. That cost is timed, as the
        // destruction of `decoded` is in decode_state.
        cbor_decref(&item);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_EncodeDirectory(benchmark::State& state) { encode_state(state, directory()); }
void BM_DecodeDirectory(benchmark::State& state) { decode_state(state, directory()); }
// The temporary encoding lives until the call returns, and is made before the timed loop starts.
void BM_LibcborDecodeDirectory(benchmark::State& state) { libcbor_decode(state, encode(directory())); }
void BM_EncodeContentIndex(benchmark::State& state) { encode_state(state, signed_index().state); }
void BM_DecodeContentIndex(benchmark::State& state) { decode_state(state, signed_index().state); }
void BM_LibcborDecodeContentIndex(benchmark::State& state) { libcbor_decode(state, encode(signed_index().state)); }

// What reading a publisher's index costs: the key decoded once, then per header its
// signable bytes and a strict verification.
void BM_StrictVerifyHeaders(benchmark::State& state)
{
    // Fetched before the loop, which keeps key generation and signing out of the time.
    const SignedIndex& index = signed_index();
    for (auto _ : state) {
        // Inside the loop on purpose; BM_StrictVerifySignaturesOnly decodes the key once, outside
        // it.
        const auto key = VerifyingKey::from_bytes(index.key);
        std::size_t valid = 0;
        for (const PostMetadataHeader& header : index.state.posts)
            valid += key->verify_strict(header_signable_bytes(header), header.signature) ? 1 : 0;
        // Comparing the count also keeps the verifications from being optimised away.
        if (valid != index.state.posts.size()) state.SkipWithError("a signature did not verify");
    }
    // Items are headers: 20 iterations over 1000 posts count as 20,000, so the rate reads as
    // headers per second.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * index.state.posts.size()));
}

// The signatures alone, over signable bytes made beforehand: ours strictly, then libsodium.
void BM_StrictVerifySignaturesOnly(benchmark::State& state)
{
    const SignedIndex& index = signed_index();
    const auto key = VerifyingKey::from_bytes(index.key);
    for (auto _ : state) {
        std::size_t valid = 0;
        for (std::size_t i = 0; i < index.signable.size(); ++i)
            valid += key->verify_strict(index.signable[i], index.state.posts[i].signature) ? 1 : 0;
        if (valid != index.signable.size()) state.SkipWithError("a signature did not verify");
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * index.signable.size()));
}

void BM_LibsodiumVerifySignatures(benchmark::State& state)
{
    const SignedIndex& index = signed_index();
    for (auto _ : state) {
        std::size_t valid = 0;
        for (std::size_t i = 0; i < index.signable.size(); ++i) {
            const Bytes& message = index.signable[i];
            // libsodium answers 0 for a valid signature, hence the comparison before counting.
            valid += crypto_sign_verify_detached(index.state.posts[i].signature.data(), message.data(), message.size(),
                                                 index.key.data()) == 0
                         ? 1
                         : 0;
        }
        if (valid != index.signable.size()) state.SkipWithError("a signature did not verify");
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * index.signable.size()));
}

}  // namespace

BENCHMARK(BM_EncodeDirectory)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeDirectory)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LibcborDecodeDirectory)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EncodeContentIndex)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeContentIndex)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LibcborDecodeContentIndex)->Unit(benchmark::kMicrosecond);
// The verifying benchmarks go through all headers in one iteration, so they are shown in
// milliseconds.
BENCHMARK(BM_StrictVerifyHeaders)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StrictVerifySignaturesOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibsodiumVerifySignatures)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
