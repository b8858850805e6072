// The node's durable store: contract code by code hash, and for each contract it holds its
// parameters and current state; plus the node's own peer id. One SQLite file in the data
// directory, written with full synchronisation before a change is answered, so an answered
// PUT or UPDATE survives a crash or kill.
//
// Not thread-safe: the node uses it from its contract worker alone.
#pragma once

#include <freenet_api/messages.h>
#include <kestrune/result.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sqlite_db {
class Connection;
}  // namespace sqlite_db

namespace localnode {

using freenet_api::Bytes;
using freenet_api::CodeHash;
using freenet_api::ContractKey;
using freenet_api::InstanceId;

struct StoredContract {
    ContractKey key;
    Bytes parameters;
    Bytes state;
};

// A held contract and the size of its stored state.
struct HeldContract {
    InstanceId id{};
    std::uint64_t state_bytes = 0;
};

class ContractStore {
public:
    static kestrune::Result<ContractStore> open(const std::filesystem::path& file);

    ContractStore(ContractStore&&) noexcept;
    ContractStore& operator=(ContractStore&&) noexcept;
    ~ContractStore();

    kestrune::Result<std::optional<StoredContract>> find(const InstanceId& id) const;
    kestrune::Result<std::optional<Bytes>> code(const CodeHash& hash) const;
    kestrune::Result<std::vector<InstanceId>> all_contracts() const;
    // Every held contract with its state size, by instance id.
    kestrune::Result<std::vector<HeldContract>> state_sizes() const;

    // Code, parameters and state of a new contract, in one transaction.
    kestrune::Result<void> insert(const StoredContract& contract, const Bytes& code);
    kestrune::Result<void> set_state(const InstanceId& id, const Bytes& state);

    // The peer id kept in this store, made on first use.
    kestrune::Result<std::string> peer_id();

private:
    explicit ContractStore(std::unique_ptr<sqlite_db::Connection> connection);

    std::unique_ptr<sqlite_db::Connection> m_connection;
};

}  // namespace localnode
