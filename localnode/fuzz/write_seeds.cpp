// Writes the seed corpus of the stand-in node's request fuzzer into the directory given as the
// only argument (made when missing): a contract's life on one connection (PUT, GET, UPDATE,
// SUBSCRIBE with a summary, a chunked GET), a peer's notification and fetched contract, and
// the opening requests of a client and of a peer.
#include "request_fuzz_input.h"

#include <freenet_api/chunking.h>
#include <freenet_api/codec.h>
#include <freenet_keys/blake3.h>

#include <fuzz_support/seed_files.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

using namespace localnode::fuzzing;
using namespace freenet_api;

// Copies just the characters, with no terminating zero, so the length in the record counts the
// text alone.
Bytes text(std::string_view value) { return Bytes(value.begin(), value.end()); }

}  // namespace

int main(int argc, char** argv)
{
    // A wrong argument count or a directory that cannot be made has already been reported by
    // seed_directory, so only the exit status is left to set: 2 here, 1 when a seed cannot be
    // written.
    const auto found = fuzz_support::seed_directory(argc, argv);
    if (!found) return 2;
    const std::filesystem::path& directory = *found;

    const Bytes code = {0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00};
    const Bytes parameters = {0x07};
    // Hash and key are computed from the bytes above because ContractEngine::put compares both;
    // with made-up values each PUT would end at its first checks and the later records would find
    // no contract.
    const auto code_hash = freenet_keys::blake3(code);
    const auto key = ContractKey::for_code(code_hash, parameters);
    const ContractContainer container{code, code_hash, parameters, key};

    Bytes life;
    append_record(life, Arrival::client_message,
                  encode_request(contract_request(PutRequest{container, {0x01}, {}, true, false})));
    append_record(life, Arrival::client_message,
                  encode_request(contract_request(GetRequest{key.instance_id, true, false, false})));
    append_record(life, Arrival::client_message,
                  encode_request(contract_request(UpdateRequest{key, DeltaUpdate{{0x02}}})));
    append_record(life, Arrival::client_message,
                  encode_request(contract_request(UpdateRequest{key, FullStateUpdate{{0x03}}})));
    append_record(life, Arrival::client_message,
                  encode_request(contract_request(SubscribeRequest{key.instance_id, Bytes{0x01, 0x00}})));
    // One encoded GET is cut in two and its second half is sent first, so the reassembler has to
    // hold a chunk that arrives out of order. An odd size works too: 7 bytes split into 3 and 4.
    const Bytes get = encode_request(contract_request(GetRequest{key.instance_id}));
    const auto half = static_cast<std::ptrdiff_t>(get.size() / 2);
    append_record(life, Arrival::client_message,
                  encode_request(ClientRequest{StreamChunk{1, 1, 2, Bytes(get.begin() + half, get.end())}}));
    append_record(life, Arrival::client_message,
                  encode_request(ClientRequest{StreamChunk{1, 0, 2, Bytes(get.begin(), get.begin() + half)}}));

    // This input gets its own empty store, so the fetched contract has to arrive before the
    // notification. It is stored with state 04, the delta makes that 04 05, and the closing GET
    // then finds it.
    Bytes peer;
    append_record(peer, Arrival::peer_answer, encode_answer(contract_answer(GetResponse{key, container, {0x04}})));
    append_record(peer, Arrival::peer_answer,
                  encode_answer(contract_answer(UpdateNotification{key, DeltaUpdate{{0x05}}})));
    append_record(peer, Arrival::client_message, encode_request(contract_request(GetRequest{key.instance_id})));

    Bytes handshakes;
    append_record(handshakes, Arrival::handshake,
                  text("/v1/contract/command?encodingProtocol=native\nhttp://localhost:7509"));
    append_record(handshakes, Arrival::handshake,
                  text("/v1/peer?encodingProtocol=native&peer_id=p1&address=127.0.0.1:7510"));
    append_record(handshakes, Arrival::handshake,
                  text("/v1/contract/command?encodingProtocol=json\nhttps://example.org"));

    const bool ok = fuzz_support::write_seed(directory / "contract_life", life) &&
                    fuzz_support::write_seed(directory / "peer", peer) &&
                    fuzz_support::write_seed(directory / "handshakes", handshakes);
    // write_seed prints nothing when the file cannot be opened, so this message covers that case.
    // The chain above stops at the first failure and leaves the remaining seeds unwritten.
    if (!ok) {
        std::fprintf(stderr, "writing the seeds into %s failed\n", directory.c_str());
        return 1;
    }
    return 0;
}
