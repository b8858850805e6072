// A thin RAII layer over SQLite's C API: one connection, statements prepared, bound, stepped
// and finalized within one call, every return code checked here and turned into an error value
// carrying SQLite's own message. Not thread-safe: each user serializes its own use.
#pragma once

#include <kestrune/bytes.h>
#include <kestrune/result.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace sqlite_db {

using kestrune::Bytes;

// One positional parameter: NULL, an INTEGER, a TEXT or a BLOB of exactly the given length
// (an empty one stays a zero-length BLOB, an empty text an empty TEXT, never NULL).
using Param = std::variant<std::nullptr_t, std::int64_t, std::string_view, std::span<const std::uint8_t>>;

inline Param optional_param(const std::optional<std::string>& text)
{
    return text ? Param(std::string_view(*text)) : Param(nullptr);
}

inline Param optional_param(const std::optional<Bytes>& blob)
{
    return blob ? Param(std::span<const std::uint8_t>(*blob)) : Param(nullptr);
}

// Reads the columns of the current row by the store's value rules: no conversions between
// storage classes, texts must be UTF-8. The first column that breaks a rule is remembered and
// later reads return empty values, so a row can be read in one expression and checked once.
class Row {
public:
    explicit Row(sqlite3_stmt* statement) : m_statement(statement) {}

    std::string text(int column);
    std::optional<std::string> optional_text(int column);
    std::int64_t integer(int column);
    Bytes bytes(int column);
    std::optional<Bytes> optional_bytes(int column);
    // A BLOB of any length: exactly N bytes give those bytes, any other length N zero bytes.
    template <std::size_t N>
    std::array<std::uint8_t, N> fixed_or_zeros(int column)
    {
        std::array<std::uint8_t, N> out{};
        const Bytes blob = bytes(column);
        if (blob.size() == N) std::copy(blob.begin(), blob.end(), out.begin());
        return out;
    }
    // A BLOB of exactly N bytes; another length is the error `length_error`.
    template <std::size_t N>
    std::array<std::uint8_t, N> exactly(int column, std::string_view length_error)
    {
        std::array<std::uint8_t, N> out{};
        const Bytes blob = bytes(column);
        if (m_error) return out;
        if (blob.size() != N)
            m_error = kestrune::Error(std::string(length_error));
        else
            std::copy(blob.begin(), blob.end(), out.begin());
        return out;
    }

    const std::optional<kestrune::Error>& error() const { return m_error; }

private:
    bool holds(int column, int storage_class);

    sqlite3_stmt* m_statement;
    std::optional<kestrune::Error> m_error;
};

// A statement prepared once and run any number of times, each run binding all of its
// parameters anew; made by Connection::prepare. For statements that return no rows.
class Statement {
public:
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&&) = delete;
    Statement(const Statement&) = delete;
    ~Statement();

    // Binds `params`, steps the statement to its end and resets it; yields the number of rows
    // it changed.
    kestrune::Result<int> run(std::initializer_list<Param> params = {});

private:
    friend class Connection;
    explicit Statement(sqlite3_stmt* statement) : m_statement(statement) {}

    sqlite3_stmt* m_statement;
};

class Connection {
public:
    // Opens read-write, creating the file, with URI names and without SQLite's own mutex;
    // extended result codes on, busy timeout 5000 ms.
    static kestrune::Result<Connection> open(const std::filesystem::path& path);

    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&&) = delete;
    Connection(const Connection&) = delete;
    ~Connection();

    // Several statements, run in order; the first failure ends the batch.
    kestrune::Result<void> execute_batch(const char* sql);
    // Prepares a statement without running it.
    kestrune::Result<void> check_prepares(std::string_view sql);

    // True between a BEGIN and the COMMIT or ROLLBACK that ends it (SQLite may end one itself
    // after some errors).
    bool in_transaction() const;

    // Runs one statement that returns no rows; yields the number of rows it changed.
    kestrune::Result<int> run(std::string_view sql, std::initializer_list<Param> params = {});
    // Prepares one statement that returns no rows, for running it many times.
    kestrune::Result<Statement> prepare(std::string_view sql);

    // Runs one query and reads each row with `read` (a callable taking Row&).
    template <typename Read>
    auto query_list(std::string_view sql, std::initializer_list<Param> params, Read read)
        -> kestrune::Result<std::vector<std::invoke_result_t<Read, Row&>>>
    {
        using T = std::invoke_result_t<Read, Row&>;
        std::vector<T> rows;
        auto stepped = for_each_row(sql, params, [&](Row& row) {
            T value = read(row);
            if (!row.error()) rows.push_back(std::move(value));
            return !row.error();
        });
        if (!stepped) return std::move(stepped).error();
        return rows;
    }

    // Runs one query and reads its first row, if any.
    template <typename Read>
    auto query_optional(std::string_view sql, std::initializer_list<Param> params, Read read)
        -> kestrune::Result<std::optional<std::invoke_result_t<Read, Row&>>>
    {
        using T = std::invoke_result_t<Read, Row&>;
        std::optional<T> found;
        auto stepped = for_each_row(sql, params, [&](Row& row) {
            T value = read(row);
            if (!row.error()) found = std::move(value);
            return false;
        });
        if (!stepped) return std::move(stepped).error();
        return found;
    }

private:
    explicit Connection(sqlite3* handle) : m_handle(handle) {}

    // Calls `on_row` for each row until it returns false; an error of a row (Row::error) ends
    // the query with that error.
    kestrune::Result<void> for_each_row(std::string_view sql, std::initializer_list<Param> params,
                                        const std::function<bool(Row&)>& on_row);
    kestrune::Error last_error() const;
    friend class Statement;

    sqlite3* m_handle;
};

// One write transaction on a connection, begun with BEGIN IMMEDIATE. commit() makes its writes
// durable; one that ends uncommitted, by an early return, a failed COMMIT or an exception, is
// rolled back, so no path leaves the connection inside a transaction.
class Transaction {
public:
    static kestrune::Result<Transaction> begin(Connection& connection);

    Transaction(Transaction&& other) noexcept;
    Transaction& operator=(Transaction&&) = delete;
    Transaction(const Transaction&) = delete;
    ~Transaction();

    kestrune::Result<void> commit();

    // Runs `row` (a callable yielding a kestrune::Result) inside a savepoint of this
    // transaction and yields its result: when it fails, what it wrote is rolled back and the
    // transaction goes on without it. Should SQLite have ended the whole transaction on the
    // failure (a full disk, an I/O error), the transaction is over: active() turns false.
    template <typename Row>
    auto in_savepoint(Row&& row) -> std::invoke_result_t<Row>
    {
        if (auto opened = savepoint_step(SavepointStep::open); !opened) return std::move(opened).error();
        auto result = row();
        auto closed = savepoint_step(result ? SavepointStep::release : SavepointStep::roll_back);
        if (result && !closed) return std::move(closed).error();
        return result;
    }

    // False once committed, or after SQLite rolled the transaction back by itself.
    bool active() const { return m_connection && m_connection->in_transaction(); }

private:
    explicit Transaction(Connection& connection) : m_connection(&connection) {}

    enum class SavepointStep { open, release, roll_back };
    kestrune::Result<void> savepoint_step(SavepointStep step);

    Connection* m_connection;  // null once committed or moved from
    // The savepoint statements, prepared at their first use and then reused for every row.
    std::optional<Statement> m_open_savepoint, m_release_savepoint, m_roll_back_to_savepoint;
};

}  // namespace sqlite_db
