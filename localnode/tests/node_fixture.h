// Stand-in nodes started inside a test, on free ports and temporary data directories, and
// clients that talk to them over real WebSockets.
#pragma once

#include "handshake.h"
#include "node.h"
#include "set_union_runner.h"

#include <freenet_api/codec.h>
#include <freenet_api/error_text.h>
#include <freenet_api/node_link.h>

#include "run_sync.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

namespace localnode::testing {

using freenet_api::Bytes;
using freenet_api::ContractKey;
using freenet_api::testing::BackgroundIo;
using freenet_api::testing::run_sync;

// The random suffix keeps tests that run at the same time, and leftovers of earlier runs, out of
// each other's data.
inline std::filesystem::path fresh_temp_dir(const std::string& label)
{
    std::random_device random;
    auto dir = std::filesystem::temp_directory_path() / ("kestrune-" + label + "-" + std::to_string(random()));
    std::filesystem::create_directories(dir);
    return dir;
}

// A contract as a client puts it: code, parameters and the key derived from them.
struct TestContract {
    Bytes code;
    Bytes parameters;

    // Depends on the code and the parameters, so two contracts with the same code but other
    // parameters have different keys.
    ContractKey key() const { return ContractKey::for_code(freenet_keys::blake3(code), parameters); }
    // Carries the code hash both on its own and within the key. A test that wants an inconsistent
    // container alters a copy of this one.
    freenet_api::ContractContainer container() const
    {
        return freenet_api::ContractContainer{code, freenet_keys::blake3(code), parameters, key()};
    }
    freenet_api::ClientRequest put(Bytes state, bool subscribe = false) const
    {
        return freenet_api::contract_request(
            freenet_api::PutRequest{container(), std::move(state), {}, subscribe, false});
    }
    freenet_api::ClientRequest get(bool with_code = false, bool subscribe = false) const
    {
        return freenet_api::contract_request(freenet_api::GetRequest{key().instance_id, with_code, subscribe, false});
    }
    freenet_api::ClientRequest update(Bytes state) const
    {
        return freenet_api::contract_request(
            freenet_api::UpdateRequest{key(), freenet_api::FullStateUpdate{std::move(state)}});
    }
    freenet_api::ClientRequest subscribe() const
    {
        return freenet_api::contract_request(freenet_api::SubscribeRequest{key().instance_id, std::nullopt});
    }
};

// Owns everything a test starts: directories, nodes and client links. The references its helpers
// return stay valid while the vectors grow, since these hold pointers, but end once a test clears
// nodes or clients.
class NodeFixture : public ::testing::Test {
protected:
    // Links go before the nodes they talk to, and nodes before the directories they write in. The
    // members are destroyed only after this body, so io still runs while all of this happens.
    ~NodeFixture() override
    {
        clients.clear();
        nodes.clear();
        // The nodes' storage may still be closing its files; what cannot be removed now stays.
        std::error_code ignored;
        for (const auto& dir : dirs) std::filesystem::remove_all(dir, ignored);
    }

    NodeOptions options_for(const std::filesystem::path& dir)
    {
        NodeOptions options;
        options.data_dir = dir / "data";
        options.config_dir = dir / "config";
        // Port 0 lets the system pick a free one; url_of reads the chosen port back from the node.
        options.ws_api_port = 0;
        // Short intervals let linked nodes find each other and exchange state well within the ten
        // seconds that ScriptedNode_wait allows.
        options.peer_sync_interval = std::chrono::milliseconds(100);
        options.peer_retry_interval = std::chrono::milliseconds(100);
        return options;
    }

    // The node takes ownership of the runner. Without one given it merges states as sets of bytes,
    // which is what the expected states in the tests rely on.
    Node& start_node(NodeOptions options, std::unique_ptr<ContractRunner> runner = std::make_unique<SetUnionRunner>())
    {
        auto node = Node::start(io.executor(), std::move(options), std::move(runner));
        EXPECT_TRUE(node) << node.error().chain_text();
        nodes.push_back(std::move(node).value());
        return *nodes.back();
    }

    Node& start_node()
    {
        dirs.push_back(fresh_temp_dir("node"));
        return start_node(options_for(dirs.back()));
    }

    static std::string url_of(const Node& node)
    {
        return "ws://127.0.0.1:" + std::to_string(node.port()) + "/v1/contract/command?encodingProtocol=native";
    }

    // Each call makes a separate connection, and subscriptions belong to a connection. A test that
    // wants to hear notifications apart from answers therefore connects twice.
    freenet_api::NodeLink& connect(const Node& node)
    {
        auto link = run_sync(io, freenet_api::NodeLink::connect(io.executor(), url_of(node)));
        EXPECT_TRUE(link) << link.error().chain_text();
        clients.push_back(std::move(link).value());
        return *clients.back();
    }

    // Returns whatever message arrives next on the link, without matching it to the request. On a
    // subscribed link a waiting notification would be taken for the answer, so tests usually send
    // their changes from another link.
    freenet_api::HostResult ask(freenet_api::NodeLink& link, freenet_api::ClientRequest request)
    {
        auto sent = run_sync(io, link.send(std::move(request)));
        EXPECT_TRUE(sent);
        return run_sync(io, link.receive());
    }

    freenet_api::HostResult next(freenet_api::NodeLink& link) { return run_sync(io, link.receive()); }

    // For an answer that is no failure the text describes it in brackets, so a comparison with an
    // expected error fails with a readable message.
    static std::string failure_text(const freenet_api::HostResult& answer)
    {
        const auto* error = std::get_if<freenet_api::ErrorKind>(&answer);
        return error ? freenet_api::error_kind_text(*error) : "(no failure: " + freenet_api::describe(answer) + ")";
    }

    // Null when the answer is an error, another kind of host response or another contract
    // response. The pointer leads into the answer, so the answer must be kept in a variable for as
    // long as the result is used.
    template <class T>
    static const T* contract_response(const freenet_api::HostResult& answer)
    {
        const auto* response = std::get_if<freenet_api::HostResponse>(&answer);
        const auto* contract = response ? std::get_if<freenet_api::ContractResponse>(response) : nullptr;
        return contract ? std::get_if<T>(contract) : nullptr;
    }

    // Declared first so that it is destroyed last: the nodes and links below run on its executor.
    BackgroundIo io;
    std::vector<std::filesystem::path> dirs;
    std::vector<std::unique_ptr<Node>> nodes;
    std::vector<std::unique_ptr<freenet_api::NodeLink>> clients;
};

}  // namespace localnode::testing

namespace localnode::testing {

// Polls `done` for up to ten seconds.
inline bool ScriptedNode_wait(const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace localnode::testing
