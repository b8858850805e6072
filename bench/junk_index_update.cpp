// What the stand-in node does with junk sent to a publisher's content index: the node program
// of this build in a temporary directory, the publisher's index put with 100 signed posts, then
// one UPDATE from someone else adding J headers that the publisher never signed (signed by
// another key, or carrying random signature bytes), then the publisher's next publication.
// Prints each answer, its time, and how many posts the node holds after it.
//
//     cmake --build --preset release --target junk_index_update freenet
//     build/release/bin/junk_index_update 50 16000
#include "contracts/contract_code.h"
#include "contracts/embedded_packages.h"
#include "contracts/states.h"
#include "freenet_bridge/freenet_bridge.h"
#include "keys/delegate_keys.h"

#include "checked.h"
#include "node_process.h"
#include "run_sync.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace kestrune_delegate;
using namespace std::chrono_literals;
using freenet_api::testing::BackgroundIo;
using freenet_api::testing::run_sync;
using kestrune_types::Bytes;
using kestrune_types::ContentIndexState;
using kestrune_types::PostMetadataHeader;
using Clock = std::chrono::steady_clock;

// Builds a header whose fields all follow from n, so the same n and tag give the same header
// again. The signature is left to the caller, who signs only after these fields are set.
PostMetadataHeader numbered_header(std::uint32_t n, std::uint8_t tag)
{
    PostMetadataHeader header;
    header.post_id[0] = tag;
    // Writes n into bytes 1 to 4, lowest byte first: n = 300 (0x12C) gives 0x2C, 0x01, 0, 0. With
    // the tag in byte 0, equal numbers under different tags still give different ids.
    for (int i = 0; i < 4; ++i) header.post_id[1 + i] = static_cast<std::uint8_t>(n >> (8 * i));
    header.title = "Post " + std::to_string(n);
    header.summary = "What post " + std::to_string(n) + " is about, in a sentence or two";
    header.post_contract_id = "Post" + std::to_string(n);
    header.published_at = 1700000000 + n;
    return header;
}

// A node process in a temporary directory of its own and one bridge to it. Each run makes a new
// one, so no index carries over from one run to the next.
struct Node {
    Node()
    {
        std::random_device random;
        dir = fs::temp_directory_path() / ("kestrune-junk-index-" + std::to_string(random()));
        fs::create_directories(dir);
        const auto port = localnode::testing::free_loopback_port();
        process.emplace(dir, port, localnode::testing::NodeProcessOptions{.discard_output = true});
        process->wait_until_listening(60s);
        // The connect_local call below takes no address, so the URL goes into the environment
        // before it.
        const std::string url = "ws://127.0.0.1:" + std::to_string(port) +
                                "/v1/contract/command?encodingProtocol=native";
        ::setenv("KESTRUNE_FREENET_WS_URL", url.c_str(), 1);
        const freenet_bridge::BridgeTiming patient{200, 50ms, 4, 100ms, 600000ms, 5000ms};
        bridge = checked(run_sync(io, freenet_bridge::FreenetBridge::connect_local(io.executor(), patient)),
                         "connecting");
    }
    // The bridge goes before the process it talks to, and the directory last, once the node has
    // stopped. Members would otherwise outlive this body, hence the explicit resets. The
    // error_code overload keeps a failed removal from throwing out of the destructor.
    ~Node()
    {
        bridge.reset();
        process.reset();
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    // Asks the node for the whole index and counts what it decodes, so the number is what a reader
    // would get. No state counts as 0, while a failed GET goes to checked.
    std::size_t posts_held(const freenet_keys::ContractKey& key)
    {
        auto state = checked(run_sync(io, bridge->get_state(key.instance_id)), "GET");
        if (!state) return 0;
        return checked(kestrune_types::decode<ContentIndexState>(*state), "decoding the index").posts.size();
    }

    // Sends the update and prints its answer and time.
    void update(const char* who, const freenet_keys::ContractKey& key, const ContentIndexState& index)
    {
        Bytes state = kestrune_types::encode(index);
        // Taken before the state is moved into the update; encoding is already done when the clock
        // starts.
        const std::size_t bytes = state.size();
        const auto started = Clock::now();
        // Not passed through checked: a refusal is one of the results to print, and the run goes
        // on after it.
        auto answer = run_sync(io, bridge->update_state(key, std::move(state)));
        const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
        // Of a refusal, the node's reason without the contract's id.
        std::string said = "accepted";
        if (!answer) {
            // The text after the 8 characters of the marker is kept; without the marker the whole
            // error chain is printed.
            said = answer.error().chain_text();
            if (auto reason = said.find("reason: "); reason != std::string::npos)
                said = "refused: " + said.substr(reason + 8);
        }
        // The GET behind posts_held runs after the time was taken, so it does not count towards
        // it.
        std::printf("    %-28s %9zu bytes  %6.2f s  %s; the node holds %zu posts\n", who, bytes, seconds,
                    said.substr(0, 160).c_str(), posts_held(key));
    }

    fs::path dir;
    // Declared before the bridge, which runs on its executor and so has to be destroyed first.
    BackgroundIo io;
    std::optional<localnode::testing::NodeProcess> process;
    std::unique_ptr<freenet_bridge::FreenetBridge> bridge;
};

// Plays one sequence on a fresh node: the publisher's 100 posts, the junk update, then the
// publisher's next post. Both keys are new in each run.
void run(std::uint32_t junk, bool random_signatures)
{
    std::printf("%u junk headers, %s:\n", junk, random_signatures ? "random signature bytes" : "signed by another key");
    Node node;
    const auto publisher = keys::DelegateKeys::generate();
    const auto someone_else = keys::DelegateKeys::generate();
    ContentIndexState index;
    index.publication_id = publisher.public_key();
    for (std::uint32_t n = 0; n < 100; ++n) {
        PostMetadataHeader header = numbered_header(n, 0x10);
        header.signature = publisher.sign(kestrune_types::header_signable_bytes(header));
        index.posts.push_back(std::move(header));
    }
    index.last_sequence_num = index.posts.size();
    const auto code = checked(contracts::load_code(contracts::embedded::content_index_package()), "the package");
    const auto& key_bytes = publisher.public_key();
    const auto key = checked(run_sync(node.io, node.bridge->put_new(code, Bytes(key_bytes.begin(), key_bytes.end()),
                                                                    kestrune_types::encode(index))),
                             "PUT");
    std::printf("    %-28s the node holds %zu posts\n", "the publisher's index put", node.posts_held(key));

    // A copy, so that index stays the publisher's own list, without junk, for the last update.
    ContentIndexState stuffed = index;
    // Seeded with the count, so a given count yields the same signature bytes in each run.
    std::mt19937 random(junk);
    for (std::uint32_t n = 0; n < junk; ++n) {
        // Numbers restart at 0, but the tag 0xEE keeps these ids apart from the publisher's.
        PostMetadataHeader header = numbered_header(n, 0xEE);
        if (random_signatures) {
            for (auto& byte : header.signature) byte = static_cast<std::uint8_t>(random());
        } else {
            header.signature = someone_else.sign(kestrune_types::header_signable_bytes(header));
        }
        stuffed.posts.push_back(std::move(header));
    }
    stuffed.last_sequence_num += junk;
    node.update("the junk update", key, stuffed);

    PostMetadataHeader next = numbered_header(100, 0x10);
    next.signature = publisher.sign(kestrune_types::header_signable_bytes(next));
    // The publisher's list knows nothing of the junk: with 50 junk headers the update before
    // carried 150 posts and sequence number 150, this one 101 and 101.
    index.posts.push_back(next);
    index.last_sequence_num += 1;
    node.update("the publisher's next post", key, index);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s JUNK_COUNT...\n", argv[0]);
        return 2;
    }
    for (int i = 1; i < argc; ++i) {
        const auto junk = static_cast<std::uint32_t>(std::strtoul(argv[i], nullptr, 10));
        run(junk, false);
        run(junk, true);
    }
}
