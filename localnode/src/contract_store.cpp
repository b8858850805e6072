#include "contract_store.h"

#include <freenet_keys/base58.h>

#include <sqlite3.h>

#include <algorithm>
#include <fstream>
#include <random>

namespace localnode {

using kestrune::Error;
using kestrune::Result;

namespace {

Error sqlite_error(sqlite3* db, const std::string& step)
{
    return Error(sqlite3_errmsg(db)).context(step);
}

// One prepared statement; reset and finalised with its scope.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) : m_db(db) { m_ok = sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr) == SQLITE_OK; }
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return m_ok; }
    Statement& bind(int index, std::span<const std::uint8_t> blob)
    {
        if (m_ok) {
            // An empty blob binds as an empty value rather than NULL.
            static const std::uint8_t k_empty = 0;
            m_ok = sqlite3_bind_blob64(m_stmt, index, blob.empty() ? &k_empty : blob.data(), blob.size(),
                                       SQLITE_TRANSIENT) == SQLITE_OK;
        }
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step() { return m_ok ? sqlite3_step(m_stmt) : SQLITE_ERROR; }
    Bytes column(int index) const
    {
        const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(m_stmt, index));
        const int size = sqlite3_column_bytes(m_stmt, index);
        return data ? Bytes(data, data + size) : Bytes();
    }
    std::int64_t column_int64(int index) const { return sqlite3_column_int64(m_stmt, index); }
    template <std::size_t N>
    std::array<std::uint8_t, N> column_array(int index) const
    {
        std::array<std::uint8_t, N> out{};
        Bytes bytes = column(index);
        std::copy_n(bytes.begin(), std::min(N, bytes.size()), out.begin());
        return out;
    }

private:
    sqlite3* m_db;
    sqlite3_stmt* m_stmt = nullptr;
    bool m_ok = false;
};

Result<void> exec(sqlite3* db, const char* sql, const std::string& step)
{
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return sqlite_error(db, step);
    return {};
}

constexpr const char* k_schema = R"(
CREATE TABLE IF NOT EXISTS code (code_hash BLOB PRIMARY KEY, module BLOB NOT NULL) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS contracts (
  instance_id BLOB PRIMARY KEY,
  code_hash BLOB NOT NULL REFERENCES code(code_hash),
  parameters BLOB NOT NULL,
  state BLOB NOT NULL) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS node (name TEXT PRIMARY KEY, value BLOB NOT NULL) WITHOUT ROWID;
)";

}  // namespace

Result<ContractStore> ContractStore::open(const std::filesystem::path& file)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr) !=
        SQLITE_OK) {
        Error error = sqlite_error(db, "opening the node store " + file.string());
        sqlite3_close(db);
        return error;
    }
    ContractStore store(db);
    sqlite3_busy_timeout(db, 5000);
    for (const char* pragma : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL", "PRAGMA foreign_keys=ON"}) {
        auto done = exec(db, pragma, "setting up the node store");
        if (!done) return std::move(done).error();
    }
    auto created = exec(db, k_schema, "creating the node store's tables");
    if (!created) return std::move(created).error();
    return store;
}

ContractStore::ContractStore(ContractStore&& other) noexcept : m_db(std::exchange(other.m_db, nullptr)) {}

ContractStore& ContractStore::operator=(ContractStore&& other) noexcept
{
    std::swap(m_db, other.m_db);
    return *this;
}

ContractStore::~ContractStore() { sqlite3_close(m_db); }

Result<std::optional<StoredContract>> ContractStore::find(const InstanceId& id) const
{
    Statement select(m_db, "SELECT code_hash, parameters, state FROM contracts WHERE instance_id = ?");
    select.bind(1, id);
    const int rc = select.step();
    if (rc == SQLITE_DONE) return std::optional<StoredContract>();
    if (rc != SQLITE_ROW) return sqlite_error(m_db, "reading a contract");
    return std::optional<StoredContract>(
        StoredContract{ContractKey{id, select.column_array<32>(0)}, select.column(1), select.column(2)});
}

Result<std::optional<Bytes>> ContractStore::code(const CodeHash& hash) const
{
    Statement select(m_db, "SELECT module FROM code WHERE code_hash = ?");
    select.bind(1, hash);
    const int rc = select.step();
    if (rc == SQLITE_DONE) return std::optional<Bytes>();
    if (rc != SQLITE_ROW) return sqlite_error(m_db, "reading contract code");
    return std::optional<Bytes>(select.column(0));
}

Result<std::vector<InstanceId>> ContractStore::all_contracts() const
{
    Statement select(m_db, "SELECT instance_id FROM contracts ORDER BY instance_id");
    std::vector<InstanceId> ids;
    for (;;) {
        const int rc = select.step();
        if (rc == SQLITE_DONE) return ids;
        if (rc != SQLITE_ROW) return sqlite_error(m_db, "listing contracts");
        ids.push_back(select.column_array<32>(0));
    }
}

Result<std::vector<HeldContract>> ContractStore::state_sizes() const
{
    Statement select(m_db, "SELECT instance_id, length(state) FROM contracts ORDER BY instance_id");
    std::vector<HeldContract> held;
    for (;;) {
        const int rc = select.step();
        if (rc == SQLITE_DONE) return held;
        if (rc != SQLITE_ROW) return sqlite_error(m_db, "listing contract states");
        held.push_back(HeldContract{select.column_array<32>(0), static_cast<std::uint64_t>(select.column_int64(1))});
    }
}

Result<void> ContractStore::insert(const StoredContract& contract, const Bytes& code)
{
    auto began = exec(m_db, "BEGIN IMMEDIATE", "storing a contract");
    if (!began) return began;
    Statement put_code(m_db, "INSERT OR IGNORE INTO code (code_hash, module) VALUES (?, ?)");
    Statement put_contract(m_db, "INSERT OR REPLACE INTO contracts (instance_id, code_hash, parameters, state) VALUES (?, ?, ?, ?)");
    put_code.bind(1, contract.key.code_hash).bind(2, code);
    put_contract.bind(1, contract.key.instance_id).bind(2, contract.key.code_hash).bind(3, contract.parameters).bind(4, contract.state);
    if (put_code.step() != SQLITE_DONE || put_contract.step() != SQLITE_DONE) {
        Error error = sqlite_error(m_db, "storing a contract");
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        return error;
    }
    return exec(m_db, "COMMIT", "storing a contract");
}

Result<void> ContractStore::set_state(const InstanceId& id, const Bytes& state)
{
    Statement update(m_db, "UPDATE contracts SET state = ? WHERE instance_id = ?");
    update.bind(1, state).bind(2, id);
    if (update.step() != SQLITE_DONE) return sqlite_error(m_db, "storing a contract state");
    return {};
}

Result<std::string> ContractStore::peer_id()
{
    Statement select(m_db, "SELECT value FROM node WHERE name = 'peer_id'");
    if (select.step() == SQLITE_ROW) {
        Bytes stored = select.column(0);
        return std::string(stored.begin(), stored.end());
    }
    std::random_device random;
    Bytes seed(32);
    for (auto& byte : seed) byte = static_cast<std::uint8_t>(random());
    const std::string id = freenet_keys::base58_encode(seed);
    Statement insert(m_db, "INSERT INTO node (name, value) VALUES ('peer_id', ?)");
    insert.bind(1, std::span(reinterpret_cast<const std::uint8_t*>(id.data()), id.size()));
    if (insert.step() != SQLITE_DONE) return sqlite_error(m_db, "storing the peer id");
    return id;
}

}  // namespace localnode
