/*
 * Keeps contracts, their code and the node's peer id in three SQLite tables, through one
 * connection that the store owns. open brings the file into its present form before any store
 * exists: journal settings, rebuild of old tables, creation of missing ones, then foreign keys.
 * After that insert writes a whole contract with its code, set_state replaces the state alone, and
 * the readers turn rows back into values. A row that is not there comes back as an empty optional,
 * while an error means that the database call itself or the reading of a row failed.
 */
#include "contract_store.h"

#include <freenet_keys/base58.h>

#include <sqlite_db/sqlite.h>

#include <random>

namespace localnode {

using kestrune::Error;
using kestrune::Result;

namespace {

using sqlite_db::Row;

// Tables with rowids, their keys in an index of their own. In a table WITHOUT ROWID the rows
// are the entries of the key's b-tree, and a seek compares the key it looks for with whole
// rows: with states of megabytes, each lookup read several states through their overflow
// pages (about 60 ms for one contract among 60 of 4 MiB).
constexpr const char* schema = R"(
CREATE TABLE IF NOT EXISTS code (code_hash BLOB PRIMARY KEY, module BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS contracts (
  instance_id BLOB PRIMARY KEY,
  code_hash BLOB NOT NULL REFERENCES code(code_hash),
  parameters BLOB NOT NULL,
  state BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS node (name TEXT PRIMARY KEY, value BLOB NOT NULL) WITHOUT ROWID;
)";

// Stores made before hold `code` and `contracts` WITHOUT ROWID: they are copied once into
// tables of the schema above, in one transaction, so that a failure leaves the old ones whole.
// Foreign keys are off meanwhile (they cannot change inside a transaction), since `contracts`
// refers to `code` while both are rebuilt.
constexpr const char* rebuild_without_rowid_tables = R"(
CREATE TABLE code_with_rowids (code_hash BLOB PRIMARY KEY, module BLOB NOT NULL);
INSERT INTO code_with_rowids (code_hash, module) SELECT code_hash, module FROM code;
CREATE TABLE contracts_with_rowids (
  instance_id BLOB PRIMARY KEY,
  code_hash BLOB NOT NULL REFERENCES code(code_hash),
  parameters BLOB NOT NULL,
  state BLOB NOT NULL);
INSERT INTO contracts_with_rowids (instance_id, code_hash, parameters, state)
  SELECT instance_id, code_hash, parameters, state FROM contracts;
DROP TABLE contracts;
DROP TABLE code;
ALTER TABLE code_with_rowids RENAME TO code;
ALTER TABLE contracts_with_rowids RENAME TO contracts;
)";

constexpr std::string_view hash_length_error = "a stored code hash is not 32 bytes long";
constexpr std::string_view id_length_error = "a stored instance id is not 32 bytes long";

}  // namespace

Result<ContractStore> ContractStore::open(const std::filesystem::path& file)
{
    auto connection = sqlite_db::Connection::open(file);
    if (!connection) return std::move(connection).error().context("opening the node store " + file.string());
    // WAL mode is recorded in the file, but synchronous belongs to the connection and has to be
    // set at each open. With FULL, SQLite syncs the log at every commit; with NORMAL, a power cut
    // could undo the last commits in WAL mode.
    auto set_up = connection->execute_batch("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL");
    if (!set_up) return std::move(set_up).error().context("setting up the node store");
    // sqlite_schema holds the text of each CREATE TABLE, which is what the LIKE searches. The
    // names are listed because `node` is WITHOUT ROWID on purpose and would otherwise match at
    // every open. A new file has neither table and counts 0; a rebuilt one counts 0 as well, so
    // the copy is not repeated.
    auto old_tables = connection->query_optional(
        "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name IN ('code', 'contracts') "
        "AND sql LIKE '%WITHOUT ROWID%'",
        {}, [](Row& row) { return row.integer(0); });
    if (!old_tables) return std::move(old_tables).error().context("reading the node store's tables");
    if (old_tables->value_or(0) > 0) {
        // The lambda gathers the failures of begin, copy and commit in one result, so that they
        // share one context text.
        auto rebuilt = [&]() -> Result<void> {
            auto transaction = sqlite_db::Transaction::begin(*connection);
            if (!transaction) return std::move(transaction).error();
            if (auto copied = connection->execute_batch(rebuild_without_rowid_tables); !copied) return copied;
            return transaction->commit();
        }();
        if (!rebuilt) return std::move(rebuilt).error().context("rebuilding the node store's tables with rowids");
    }
    auto created = connection->execute_batch(schema);
    if (!created) return std::move(created).error().context("creating the node store's tables");
    // From here on SQLite refuses a contract row whose code hash has no row in `code`. This has to
    // follow the rebuild: with enforcement on, dropping `code` would fail while the copied
    // contracts still refer to it. The setting is not stored in the file, so every open makes it
    // again.
    auto keys_on = connection->execute_batch("PRAGMA foreign_keys=ON");
    if (!keys_on) return std::move(keys_on).error().context("setting up the node store");
    return ContractStore(std::make_unique<sqlite_db::Connection>(std::move(*connection)));
}

ContractStore::ContractStore(std::unique_ptr<sqlite_db::Connection> connection) : m_connection(std::move(connection)) {}

// Defaulted here and not in the header, where Connection is only declared: destroying the
// unique_ptr needs the complete type.
ContractStore::ContractStore(ContractStore&&) noexcept = default;
ContractStore& ContractStore::operator=(ContractStore&&) noexcept = default;
ContractStore::~ContractStore() = default;

Result<std::optional<StoredContract>> ContractStore::find(const InstanceId& id) const
{
    auto found = m_connection->query_optional(
        "SELECT code_hash, parameters, state FROM contracts WHERE instance_id = ?", {std::span(id)}, [&](Row& row) {
            // The key joins the id asked for with the code hash read from the row, so callers can
            // go on to `code` with it.
            return StoredContract{ContractKey{id, row.exactly<32>(0, hash_length_error)}, row.bytes(1), row.bytes(2)};
        });
    return std::move(found).context("reading a contract");
}

Result<std::optional<Bytes>> ContractStore::code(const CodeHash& hash) const
{
    auto found = m_connection->query_optional("SELECT module FROM code WHERE code_hash = ?", {std::span(hash)},
                                              [](Row& row) { return row.bytes(0); });
    return std::move(found).context("reading contract code");
}

Result<std::vector<InstanceId>> ContractStore::all_contracts() const
{
    auto ids = m_connection->query_list("SELECT instance_id FROM contracts ORDER BY instance_id", {},
                                        [](Row& row) { return row.exactly<32>(0, id_length_error); });
    return std::move(ids).context("listing contracts");
}

Result<std::vector<HeldContract>> ContractStore::state_sizes() const
{
    // length() of a BLOB is its size in bytes, so sizes are listed without handing megabytes of
    // state to the caller.
    auto held = m_connection->query_list(
        "SELECT instance_id, length(state) FROM contracts ORDER BY instance_id", {}, [](Row& row) {
            return HeldContract{row.exactly<32>(0, id_length_error), static_cast<std::uint64_t>(row.integer(1))};
        });
    return std::move(held).context("listing contract states");
}

Result<void> ContractStore::insert(const StoredContract& contract, const Bytes& code)
{
    auto stored = [&]() -> Result<void> {
        auto transaction = sqlite_db::Transaction::begin(*m_connection);
        if (!transaction) return std::move(transaction).error();
        // Code is shared by hash: two contracts with the same module and different parameters make
        // one `code` row and two `contracts` rows, the second insert of the code being ignored. It
        // goes before the contract, whose foreign key needs the row to be there.
        auto put_code = m_connection->run("INSERT OR IGNORE INTO code (code_hash, module) VALUES (?, ?)",
                                          {std::span(contract.key.code_hash), std::span(code)});
        if (!put_code) return std::move(put_code).error();
        // An instance id already held has its whole row replaced, parameters and code hash
        // included, not just its state.
        auto put_contract = m_connection->run(
            "INSERT OR REPLACE INTO contracts (instance_id, code_hash, parameters, state) VALUES (?, ?, ?, ?)",
            {std::span(contract.key.instance_id), std::span(contract.key.code_hash), std::span(contract.parameters),
             std::span(contract.state)});
        if (!put_contract) return std::move(put_contract).error();
        return transaction->commit();
    }();
    return std::move(stored).context("storing a contract");
}

Result<void> ContractStore::set_state(const InstanceId& id, const Bytes& state)
{
    // An UPDATE that matches no row is no error in SQLite: for an id the store does not hold,
    // nothing is written and the call still succeeds. New contracts have to come through insert.
    auto updated = m_connection->run("UPDATE contracts SET state = ? WHERE instance_id = ?",
                                     {std::span(state), std::span(id)});
    if (!updated) return std::move(updated).error().context("storing a contract state");
    return {};
}

Result<std::string> ContractStore::peer_id()
{
    // The lookup and the insert below are separate statements, which relies on the store being
    // used from one thread: `name` is the primary key, so a second insert of 'peer_id' would fail.
    auto stored = m_connection->query_optional("SELECT value FROM node WHERE name = 'peer_id'", {},
                                               [](Row& row) { return row.bytes(0); });
    if (!stored) return std::move(stored).error().context("reading the peer id");
    if (*stored) return std::string((*stored)->begin(), (*stored)->end());

    std::random_device random;
    Bytes seed(32);
    // Each draw gives one byte, its low 8 bits: 0x12345678 becomes 0x78.
    for (auto& byte : seed) byte = static_cast<std::uint8_t>(random());
    const std::string id = freenet_keys::base58_encode(seed);
    // The id is stored as its base58 characters, not as the seed, and read back above character by
    // character. It is returned only once stored, so an id handed out is the one later calls find.
    auto inserted = m_connection->run("INSERT INTO node (name, value) VALUES ('peer_id', ?)",
                                      {std::span(reinterpret_cast<const std::uint8_t*>(id.data()), id.size())});
    if (!inserted) return std::move(inserted).error().context("storing the peer id");
    return id;
}

}  // namespace localnode
