// Writes the seed corpus of the codec and chunking fuzzers into the directory given as the
// only argument (made when missing): one encoded message of every request and answer kind the
// codec reads, and of every kind of update data.
#include <freenet_api/codec.h>

#include <fuzz_support/seed_files.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

using namespace freenet_api;

// An id with the same byte in every position, so each id below can be told apart in the encoded
// files by its fill byte.
InstanceId filled(std::uint8_t byte)
{
    InstanceId id;
    id.fill(byte);
    return id;
}

}  // namespace

// Builds the messages in memory first, then writes each to its own numbered file. Returns 0 when
// all were written, 1 when a write failed and 2 when no directory was obtained.
int main(int argc, char** argv)
{
    const auto found = fuzz_support::seed_directory(argc, argv);
    if (!found) return 2;
    const std::filesystem::path& directory = *found;

    const ContractKey key{filled(0xaa), filled(0xbb)};
    // Takes its code hash from the key so that the two agree; the hash is a fill pattern, not
    // computed from the code bytes.
    const ContractContainer container{{0x00, 0x61, 0x73, 0x6d}, key.code_hash, {0x01, 0x02}, key};
    // Shared by three groups of seeds: each entry is written inside an update request, inside an
    // update notification and as bare update data.
    const UpdateData updates[] = {
        FullStateUpdate{{1, 2}},
        DeltaUpdate{{3}},
        StateAndDeltaUpdate{{4}, {5}},
        RelatedStateUpdate{filled(0x11), {6}},
        RelatedDeltaUpdate{filled(0x12), {7}},
        RelatedStateAndDeltaUpdate{filled(0x13), {8}, {9}},
    };
    NodeDiagnosticsConfig every_part{true, true, true, {key}, true, true, true};

    // Optional fields appear both set and empty, as in the two subscribe and the two disconnect
    // requests, so that the seeds hold both encodings.
    std::vector<ClientRequest> requests = {
        contract_request(
            PutRequest{container, {0xc0}, {{filled(0x22), std::nullopt}, {filled(0x23), Bytes{1}}}, true, true}),
        contract_request(GetRequest{key.instance_id, true, true, false}),
        contract_request(SubscribeRequest{key.instance_id, Bytes{0xff}}),
        contract_request(SubscribeRequest{key.instance_id, std::nullopt}),
        ClientRequest{DisconnectRequest{"bye"}},
        ClientRequest{DisconnectRequest{std::nullopt}},
        ClientRequest{AuthenticateRequest{"token"}},
        node_diagnostics_request(),
        ClientRequest{NodeQuery{every_part}},
        ClientRequest{NodeQuery{ConnectedPeersQuery{}}},
        ClientRequest{CloseRequest{}},
        ClientRequest{StreamChunk{7, 1, 3, {0xbe, 0xef}}},
    };
    // Adds six requests to the twelve above, giving request-0 to request-17.
    for (const auto& update : updates) requests.push_back(contract_request(UpdateRequest{key, update}));

    // Only the node and network parts are filled in; a response with no part set is among the
    // answers too.
    NodeDiagnosticsResponse diagnostics;
    diagnostics.node_info = NodeInfo{"p1", true, "0.5", "127.0.0.1:1", 5};
    diagnostics.network_info = NetworkInfo{{{"p2", "a"}}, 1};
    std::vector<HostResult> answers = {
        contract_answer(GetResponse{key, container, {0x51}}),
        contract_answer(GetResponse{key, std::nullopt, {0x51, 0x51}}),
        contract_answer(PutResponse{key}),
        contract_answer(UpdateResponse{key, {0x99}}),
        contract_answer(SubscribeResponse{key, true}),
        contract_answer(NotFound{key.instance_id}),
        HostResponse{diagnostics},
        HostResponse{NodeDiagnosticsResponse{}},
        HostResponse{OkResponse{}},
        HostResponse{StreamChunk{2, 0, 1, {0xab}}},
        HostResponse{StreamHeader{3, 600000, StreamHeader::ContractContent{key, true}}},
        HostResponse{StreamHeader{4, 10, StreamHeader::RawContent{}}},
        ErrorKind::with_cause(ErrorKind::Tag::deserialization, "x"),
        ErrorKind::unpacking_state_of(key),
        ErrorKind::unknown_client_id(9),
        ErrorKind::from_request_error(ContractErrorWithCause{ContractErrorWithCause::Operation::update, key, "no"}),
        ErrorKind::from_request_error(
            ContractErrorWithId{ContractErrorWithId::Reason::missing_related, key.instance_id}),
        ErrorKind::from_request_error(DisconnectError{}),
        ErrorKind::from_request_error(TimeoutError{}),
    };
    // Tags 0 to 13 inclusive, one bare error each, including kinds that also appear above with
    // details. After the 19 answers listed, these become answer-19 to answer-32, and the
    // notifications follow up to answer-38.
    for (std::uint32_t tag = 0; tag <= 13; ++tag)
        answers.push_back(ErrorKind::with_tag(static_cast<ErrorKind::Tag>(tag)));
    for (const auto& update : updates) answers.push_back(contract_answer(UpdateNotification{key, update}));

    // The &= below does not short-circuit, so one failed write still lets the remaining seeds be
    // written, and the failure is reported once at the end.
    bool ok = true;
    int n = 0;
    // File numbers are positions in the list, so a message inserted in the middle renames every
    // later seed of its group.
    for (const auto& request : requests)
        ok &= fuzz_support::write_seed(directory / ("request-" + std::to_string(n++)), encode_request(request));
    // Numbering restarts for each group; the name prefix keeps the files from overwriting one
    // another.
    n = 0;
    for (const auto& answer : answers)
        ok &= fuzz_support::write_seed(directory / ("answer-" + std::to_string(n++)), encode_answer(answer));
    n = 0;
    for (const auto& update : updates)
        ok &= fuzz_support::write_seed(directory / ("update-" + std::to_string(n++)), encode_update_data(update));
    if (!ok) {
        std::fprintf(stderr, "writing the seeds into %s failed\n", directory.c_str());
        return 1;
    }
    return 0;
}
