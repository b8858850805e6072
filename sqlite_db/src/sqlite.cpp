/*
 * Runs SQL by preparing a statement, binding its parameters, stepping it and reading rows through
 * Row, with failures returned as error values. One-shot queries go through for_each_row, which
 * finalizes the statement on return; a Statement keeps its own and resets it after a run.
 * Transaction works through a pointer to its Connection, so that object must stay in place and
 * outlive it. SQLite keeps only the latest message per connection, so it is read before any
 * cleanup call that could replace it.
 */
#include <sqlite_db/sqlite.h>

#include <kestrune/utf8.h>

#include <sqlite3.h>

#include <memory>
#include <utility>

namespace sqlite_db {
namespace {

// Only SQLITE_NULL is left for the default, since a column has one of five storage classes.
constexpr std::string_view storage_class_name(int storage_class)
{
    switch (storage_class) {
    case SQLITE_INTEGER: return "INTEGER";
    case SQLITE_FLOAT: return "REAL";
    case SQLITE_TEXT: return "TEXT";
    case SQLITE_BLOB: return "BLOB";
    default: return "NULL";
    }
}

// Binds `params` to ?1 onwards; the first failing SQLite code, or SQLITE_OK.
int bind_all(sqlite3_stmt* statement, std::initializer_list<Param> params)
{
    // SQLite numbers parameters from 1, not 0.
    int index = 1;
    for (const Param& param : params) {
        const int bound = std::visit(
            [&](const auto& value) -> int {
                using T = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<T, std::nullptr_t>) {
                    return sqlite3_bind_null(statement, index);
                } else if constexpr (std::is_same_v<T, std::int64_t>) {
                    return sqlite3_bind_int64(statement, index, value);
                } else if constexpr (std::is_same_v<T, std::string_view>) {
                    // A non-null pointer keeps an empty text a TEXT value.
                    return sqlite3_bind_text64(statement, index, value.empty() ? "" : value.data(), value.size(),
                                               SQLITE_STATIC, SQLITE_UTF8);
                } else {
                    // The data pointer of an empty span may be null, and binding a null pointer
                    // would store NULL instead of an empty BLOB.
                    if (value.empty()) return sqlite3_bind_zeroblob(statement, index, 0);
                    // SQLITE_STATIC means SQLite makes no copy, for texts too: the caller's
                    // buffers must stay alive and unchanged until stepping ends.
                    return sqlite3_bind_blob64(statement, index, value.data(), value.size(), SQLITE_STATIC);
                }
            },
            param);
        if (bound != SQLITE_OK) return bound;
        ++index;
    }
    return SQLITE_OK;
}

struct StatementFinalize {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using OwnedStatement = std::unique_ptr<sqlite3_stmt, StatementFinalize>;

}  // namespace

// Checks the class before any read, because SQLite's column readers would silently convert. An
// INTEGER in column 2, named title, read as text gives "column 2 (title) holds INTEGER, expected
// TEXT". Once an error is set it stays, so the first one is reported.
bool Row::holds(int column, int storage_class)
{
    if (m_error) return false;
    const int actual = sqlite3_column_type(m_statement, column);
    if (actual == storage_class) return true;
    const char* name = sqlite3_column_name(m_statement, column);
    m_error = kestrune::Error("column " + std::to_string(column) + " (" + (name ? name : "?") + ") holds " +
                              std::string(storage_class_name(actual)) + ", expected " +
                              std::string(storage_class_name(storage_class)));
    return false;
}

std::string Row::text(int column)
{
    if (!holds(column, SQLITE_TEXT)) return {};
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
    // The size is asked for after sqlite3_column_text, so it counts UTF-8 bytes. Using it instead
    // of a terminator keeps NUL characters inside the text.
    std::string value(data ? data : "", static_cast<std::size_t>(sqlite3_column_bytes(m_statement, column)));
    if (!kestrune::is_valid_utf8(value)) {
        const char* name = sqlite3_column_name(m_statement, column);
        m_error = kestrune::Error("column " + std::to_string(column) + " (" + (name ? name : "?") +
                                  ") holds text that is not valid UTF-8");
        return {};
    }
    return value;
}

std::optional<std::string> Row::optional_text(int column)
{
    // NULL is tested first, because text() would record it as an error; any other class but TEXT
    // still is one.
    if (sqlite3_column_type(m_statement, column) == SQLITE_NULL) return std::nullopt;
    return text(column);
}

std::int64_t Row::integer(int column)
{
    if (!holds(column, SQLITE_INTEGER)) return 0;
    return sqlite3_column_int64(m_statement, column);
}

Bytes Row::bytes(int column)
{
    if (!holds(column, SQLITE_BLOB)) return {};
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(m_statement, column));
    const auto size = static_cast<std::size_t>(sqlite3_column_bytes(m_statement, column));
    if (data == nullptr) return {};  // a zero-length BLOB
    // Copied, because SQLite's pointer is valid only until the statement is stepped, reset or
    // finalized.
    return Bytes(data, data + size);
}

std::optional<Bytes> Row::optional_bytes(int column)
{
    if (sqlite3_column_type(m_statement, column) == SQLITE_NULL) return std::nullopt;
    return bytes(column);
}

kestrune::Result<Connection> Connection::open(const std::filesystem::path& path)
{
    // c_str() ends at the first NUL for SQLite, so such a path would open a different file.
    if (path.native().find('\0') != std::string::npos) return kestrune::Error("store path contains a NUL byte");
    sqlite3* handle = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    const int opened = sqlite3_open_v2(path.c_str(), &handle, flags, nullptr);
    if (opened != SQLITE_OK) {
        // A failed open usually still yields a handle, which carries the message and must be
        // closed; it is null only when SQLite could not allocate it.
        kestrune::Error error(handle ? sqlite3_errmsg(handle) : sqlite3_errstr(opened));
        sqlite3_close(handle);
        return error;
    }
    // From here the Connection owns the handle, so an early return closes it.
    Connection connection(handle);
    sqlite3_extended_result_codes(handle, 1);
    if (sqlite3_busy_timeout(handle, 5000) != SQLITE_OK) return connection.last_error();
    return connection;
}

Connection::Connection(Connection&& other) noexcept : m_handle(std::exchange(other.m_handle, nullptr)) {}

// Statements made by prepare() must be destroyed first: sqlite3_close refuses to close while one
// is not finalized. A moved-from Connection holds null, which is a no-op.
Connection::~Connection() { sqlite3_close(m_handle); }

kestrune::Error Connection::last_error() const { return kestrune::Error(sqlite3_errmsg(m_handle)); }

kestrune::Result<void> Connection::execute_batch(const char* sql)
{
    if (sqlite3_exec(m_handle, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return last_error();
    return {};
}

bool Connection::in_transaction() const { return sqlite3_get_autocommit(m_handle) == 0; }

kestrune::Result<void> Connection::check_prepares(std::string_view sql)
{
    // Compiling is enough to find syntax errors and unknown tables or columns; only the first
    // statement in the text is compiled.
    sqlite3_stmt* raw = nullptr;
    const int prepared = sqlite3_prepare_v2(m_handle, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
    const OwnedStatement statement(raw);
    if (prepared != SQLITE_OK) return last_error();
    return {};
}

kestrune::Result<int> Connection::run(std::string_view sql, std::initializer_list<Param> params)
{
    // Returning true for every row steps the statement to its end.
    auto stepped = for_each_row(sql, params, [](Row&) { return true; });
    if (!stepped) return std::move(stepped).error();
    return sqlite3_changes(m_handle);
}

kestrune::Result<void> Connection::for_each_row(std::string_view sql, std::initializer_list<Param> params,
                                                const std::function<bool(Row&)>& on_row)
{
    sqlite3_stmt* raw = nullptr;
    const int prepared = sqlite3_prepare_v2(m_handle, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
    const OwnedStatement statement(raw);
    if (prepared != SQLITE_OK) return last_error();

    // The returned error is built before `statement` is finalized, so it still reads the message
    // of the failed call.
    if (bind_all(raw, params) != SQLITE_OK) return last_error();
    for (;;) {
        const int stepped = sqlite3_step(raw);
        if (stepped == SQLITE_DONE) return {};
        if (stepped != SQLITE_ROW) return last_error();
        Row row(raw);
        const bool more = on_row(row);
        // Tested before `more`, since the query templates also return false for a bad row, which
        // would otherwise pass for a normal early stop.
        if (row.error()) return *row.error();
        if (!more) return {};
    }
}

kestrune::Result<Statement> Connection::prepare(std::string_view sql)
{
    sqlite3_stmt* raw = nullptr;
    const int prepared = sqlite3_prepare_v2(m_handle, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
    if (prepared != SQLITE_OK) {
        // A failed prepare leaves raw null, so this does nothing and the message survives for
        // last_error().
        sqlite3_finalize(raw);
        return last_error();
    }
    return Statement(raw);
}

Statement::Statement(Statement&& other) noexcept : m_statement(std::exchange(other.m_statement, nullptr)) {}

Statement::~Statement() { sqlite3_finalize(m_statement); }

kestrune::Result<int> Statement::run(std::initializer_list<Param> params)
{
    sqlite3* const handle = sqlite3_db_handle(m_statement);
    // Reset on every way out, so that the next run starts from the beginning.
    const auto reset = [&] { sqlite3_reset(m_statement); };
    // Binding is allowed only on a reset statement. A reset keeps the old bindings, which may
    // point to buffers of an earlier caller, so a run must pass every parameter.
    if (bind_all(m_statement, params) != SQLITE_OK) {
        kestrune::Error error(sqlite3_errmsg(handle));
        reset();
        return error;
    }
    int stepped = SQLITE_ROW;
    while (stepped == SQLITE_ROW) stepped = sqlite3_step(m_statement);
    if (stepped != SQLITE_DONE) {
        kestrune::Error error(sqlite3_errmsg(handle));
        reset();
        return error;
    }
    reset();
    return sqlite3_changes(handle);
}

kestrune::Result<Transaction> Transaction::begin(Connection& connection)
{
    // IMMEDIATE takes the write lock now, so a competing writer makes begin() fail after the busy
    // timeout rather than a later write. SQLite does not nest BEGIN, so the connection must not be
    // in a transaction already.
    if (auto begun = connection.execute_batch("BEGIN IMMEDIATE"); !begun) return std::move(begun).error();
    return Transaction(connection);
}

// Clearing the source matters: begin() returns a temporary by move, and its destructor would
// otherwise roll back the transaction just started.
Transaction::Transaction(Transaction&& other) noexcept
    : m_connection(std::exchange(other.m_connection, nullptr)),
      m_open_savepoint(std::move(other.m_open_savepoint)),
      m_release_savepoint(std::move(other.m_release_savepoint)),
      m_roll_back_to_savepoint(std::move(other.m_roll_back_to_savepoint))
{
}

Transaction::~Transaction()
{
    // After some errors SQLite has rolled back already; a second ROLLBACK would only fail.
    if (m_connection && m_connection->in_transaction()) (void)m_connection->execute_batch("ROLLBACK");
}

kestrune::Result<void> Transaction::savepoint_step(SavepointStep step)
{
    // A reference to the member, so a statement prepared below is kept for later rows.
    auto& statement = step == SavepointStep::open      ? m_open_savepoint
                      : step == SavepointStep::release ? m_release_savepoint
                                                       : m_roll_back_to_savepoint;
    if (!statement) {
        // Rolling back to a savepoint keeps it open, so it is released after.
        const char* sql = step == SavepointStep::open      ? "SAVEPOINT batch_row"
                          : step == SavepointStep::release ? "RELEASE batch_row"
                                                           : "ROLLBACK TO batch_row";
        auto prepared = m_connection->prepare(sql);
        if (!prepared) return std::move(prepared).error();
        statement.emplace(std::move(*prepared));
    }
    if (auto ran = statement->run(); !ran) return std::move(ran).error();
    // For a failed row, ROLLBACK TO undoes its writes and RELEASE then removes the savepoint.
    // Without the second step, the next row's savepoint would nest inside the old one.
    if (step == SavepointStep::roll_back) return savepoint_step(SavepointStep::release);
    return {};
}

kestrune::Result<void> Transaction::commit()
{
    // On failure the pointer stays set, so the destructor rolls back if SQLite has not. After
    // success it is null, so neither commit() nor in_savepoint() may be called again.
    if (auto committed = m_connection->execute_batch("COMMIT"); !committed) return std::move(committed).error();
    m_connection = nullptr;
    return {};
}

}  // namespace sqlite_db
