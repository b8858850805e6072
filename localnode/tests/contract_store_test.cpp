/*
 * Tests the contract store on SQLite files in fresh temporary folders. Each test writes a file,
 * through the store or through a raw connection, and then reads it through a newly opened store,
 * so what is checked comes from disk and not from memory. The raw connection serves to make what
 * the store itself would not write: damaged keys and tables of the older layout. Inner blocks
 * close one connection before the next one opens the file.
 */
#include "contract_store.h"
#include "node_fixture.h"

#include <sqlite_db/sqlite.h>

#include <gtest/gtest.h>

namespace localnode::testing {
namespace {

// The instance id and the code hash are filled with different bytes, so that swapped columns would
// show in a comparison.
StoredContract sample_stored_contract()
{
    StoredContract contract;
    contract.key.instance_id.fill(0x11);
    contract.key.code_hash.fill(0x22);
    contract.parameters = {1, 2};
    contract.state = {3, 4, 5};
    return contract;
}

// A row whose fixed-length key column was damaged on disk must read as an error, never as
// other bytes (zero-padded or cut to length).
struct DamagedRow {
    const char* name;
    const char* damage;
    bool listing;  // read through all_contracts() rather than find()
    // The cause alone: the test puts the context of the call, listing or reading, in front of it.
    const char* expected_cause;

    // GoogleTest prints a parameter through this function; without it, it would dump the bytes of
    // the struct.
    friend void PrintTo(const DamagedRow& row, std::ostream* out) { *out << row.name; }
};

class ContractStoreDamage : public ::testing::TestWithParam<DamagedRow> {};

TEST_P(ContractStoreDamage, IsAnErrorNotOtherBytes)
{
    const auto dir = fresh_temp_dir("contract-store");
    const auto file = dir / "node.sqlite";
    const StoredContract contract = sample_stored_contract();
    {
        auto store = ContractStore::open(file);
        ASSERT_TRUE(store) << store.error().chain_text();
        ASSERT_TRUE(store->insert(contract, {9, 9}));
    }
    {
        auto raw = sqlite_db::Connection::open(file);
        ASSERT_TRUE(raw) << raw.error().chain_text();
        // The statements have no WHERE clause, which is enough because the file holds a single
        // contract.
        ASSERT_TRUE(raw->execute_batch(GetParam().damage));
    }
    auto store = ContractStore::open(file);
    ASSERT_TRUE(store) << store.error().chain_text();
    // A shortened instance id no longer equals the id that find() asks for, so that damage can
    // only be met by listing the contracts.
    if (GetParam().listing) {
        auto ids = store->all_contracts();
        ASSERT_FALSE(ids);
        EXPECT_EQ(ids.error().chain_text(), std::string("listing contracts: ") + GetParam().expected_cause);
    } else {
        auto found = store->find(contract.key.instance_id);
        ASSERT_FALSE(found);
        EXPECT_EQ(found.error().chain_text(), std::string("reading a contract: ") + GetParam().expected_cause);
    }
    // The overload with an error code does not throw, so a folder that cannot be removed does not
    // fail the test.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

// The lengths lie on both sides of 32 bytes: x'2222' is 2 bytes and zeroblob(33) is one too many.
// The text value is refused for its type, before its length matters. The last argument names each
// test after its row, so row names must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Rows, ContractStoreDamage,
                         ::testing::Values(DamagedRow{"ShortCodeHash", "UPDATE contracts SET code_hash = x'2222'",
                                                      false, "a stored code hash is not 32 bytes long"},
                                           DamagedRow{"LongCodeHash", "UPDATE contracts SET code_hash = zeroblob(33)",
                                                      false, "a stored code hash is not 32 bytes long"},
                                           DamagedRow{"CodeHashAsText", "UPDATE contracts SET code_hash = 'abc'", false,
                                                      "column 0 (code_hash) holds TEXT, expected BLOB"},
                                           DamagedRow{"ShortInstanceId", "UPDATE contracts SET instance_id = x'1111'",
                                                      true, "a stored instance id is not 32 bytes long"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ContractStore, KeepsWhatItStoresAcrossReopening)
{
    const auto dir = fresh_temp_dir("contract-store");
    const StoredContract contract = sample_stored_contract();
    std::string peer_id;
    {
        auto store = ContractStore::open(dir / "node.sqlite");
        ASSERT_TRUE(store) << store.error().chain_text();
        ASSERT_TRUE(store->insert(contract, {9, 9}));
        // Replaces the state {3, 4, 5} given at insertion; the checks below expect {7} with the
        // parameters and code unchanged.
        ASSERT_TRUE(store->set_state(contract.key.instance_id, {7}));
        auto id = store->peer_id();
        ASSERT_TRUE(id);
        peer_id = *id;
    }
    auto store = ContractStore::open(dir / "node.sqlite");
    ASSERT_TRUE(store) << store.error().chain_text();
    auto found = store->find(contract.key.instance_id);
    // Two checks in one: the lookup did not fail, and it found a row.
    ASSERT_TRUE(found && *found);
    EXPECT_EQ((*found)->key, contract.key);
    EXPECT_EQ((*found)->parameters, contract.parameters);
    EXPECT_EQ((*found)->state, Bytes({7}));
    auto code = store->code(contract.key.code_hash);
    ASSERT_TRUE(code && *code);
    EXPECT_EQ(**code, Bytes({9, 9}));
    auto ids = store->all_contracts();
    ASSERT_TRUE(ids);
    EXPECT_EQ(*ids, std::vector<InstanceId>{contract.key.instance_id});
    // The same id after reopening shows that it is stored, not made anew at each opening.
    EXPECT_EQ(store->peer_id().value(), peer_id);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

// Stores written before the tables got rowids: what they hold is kept, under the new tables.
TEST(ContractStore, KeepsWhatAStoreOfTablesWithoutRowidsHolds)
{
    const auto dir = fresh_temp_dir("contract-store");
    const auto file = dir / "node.sqlite";
    {
        auto raw = sqlite_db::Connection::open(file);
        ASSERT_TRUE(raw) << raw.error().chain_text();
        ASSERT_TRUE(raw->execute_batch(R"(
CREATE TABLE code (code_hash BLOB PRIMARY KEY, module BLOB NOT NULL) WITHOUT ROWID;
CREATE TABLE contracts (instance_id BLOB PRIMARY KEY, code_hash BLOB NOT NULL REFERENCES code(code_hash),
  parameters BLOB NOT NULL, state BLOB NOT NULL) WITHOUT ROWID;
CREATE TABLE node (name TEXT PRIMARY KEY, value BLOB NOT NULL) WITHOUT ROWID;
INSERT INTO code VALUES (zeroblob(32), x'0909');
INSERT INTO contracts VALUES (x'1111111111111111111111111111111111111111111111111111111111111111', zeroblob(32),
  x'0102', x'030405');
INSERT INTO node VALUES ('peer_id', CAST('old-peer' AS BLOB));
)"));
    }
    InstanceId id;
    id.fill(0x11);
    // The first opening meets the old tables, the second those that the first one left. Both must
    // read the same values, so converting may neither lose rows nor upset a file already
    // converted.
    for (int opening = 0; opening < 2; ++opening) {
        auto store = ContractStore::open(file);
        ASSERT_TRUE(store) << store.error().chain_text();
        auto found = store->find(id);
        ASSERT_TRUE(found && *found) << "opening " << opening;
        EXPECT_EQ((*found)->key.code_hash, CodeHash{});
        EXPECT_EQ((*found)->parameters, Bytes({1, 2}));
        EXPECT_EQ((*found)->state, Bytes({3, 4, 5}));
        EXPECT_EQ(store->code(CodeHash{}).value(), Bytes({9, 9}));
        EXPECT_EQ(store->peer_id().value(), "old-peer");
    }
    auto raw = sqlite_db::Connection::open(file);
    ASSERT_TRUE(raw);
    // SQLite keeps the text of each CREATE TABLE statement in its schema table, so the search
    // finds the tables still declared without rowids. Only `node` may remain; `code` and
    // `contracts` must have been rebuilt.
    auto tables = raw->query_list("SELECT name FROM sqlite_schema WHERE type = 'table' AND sql LIKE '%WITHOUT ROWID%'",
                                  {}, [](sqlite_db::Row& row) { return row.text(0); });
    ASSERT_TRUE(tables);
    EXPECT_EQ(*tables, std::vector<std::string>{"node"});
    // The rebuilt tables still refuse a contract whose code is missing.
    ASSERT_TRUE(raw->execute_batch("PRAGMA foreign_keys=ON"));
    EXPECT_FALSE(raw->run("INSERT INTO contracts VALUES (zeroblob(32), x'01', x'', x'')"));
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

}  // namespace
}  // namespace localnode::testing
