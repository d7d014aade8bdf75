#pragma once
// Database access on MariaDB Connector/C: a pool of connections safe for
// concurrent use, statements with arguments as server-side prepared
// statements (prepared once per connection and reused), results read
// completely into memory before the connection goes back to the pool.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/civil_time.h"
#include "base/error.h"
#include "logging/logger.h"

namespace storage {

using velund::Error;
using velund::MaybeError;
using velund::Result;

// A statement argument: NULL, text or integer.
using Arg = std::variant<std::monostate, std::string, int64_t>;

// One column value of a result row, as the server sent it.
struct Cell {
    enum class Kind { Null, Text, Int, Real, DateTime };
    Kind kind = Kind::Null;
    std::string text;        // Text; also the digits of Int and Real
    int64_t integer = 0;     // Int
    velund::CivilTime time;  // DateTime: the stored clock time, marked UTC
};

// Reading a cell into a target type follows one set of rules everywhere:
// NULL cannot be read as text, number or flag; a DATETIME read as text is
// its RFC 3339 form (2026-05-01T18:00:00Z); text read as a number must be a
// whole decimal number.
class Row {
public:
    Row() = default;
    Row(std::vector<Cell> cells, std::shared_ptr<const std::vector<std::string>> names)
        : cells_(std::move(cells)), names_(std::move(names)) {}

    size_t size() const { return cells_.size(); }
    const Cell& cell(size_t i) const { return cells_.at(i); }
    bool isNull(size_t i) const { return cells_.at(i).kind == Cell::Kind::Null; }

    Result<std::string> text(size_t i) const;
    Result<int64_t> integer(size_t i) const;
    Result<bool> boolean(size_t i) const;
    Result<velund::CivilTime> time(size_t i) const;

private:
    Error scanError(size_t i, std::string_view what) const;

    std::vector<Cell> cells_;
    std::shared_ptr<const std::vector<std::string>> names_;
};

struct Rows {
    std::vector<std::string> columns;
    std::vector<Row> rows;
};

struct ExecResult {
    uint64_t rowsAffected = 0;
    uint64_t lastInsertId = 0;
};

// The error text of a single-row query that found nothing.
inline constexpr std::string_view kNoRows = "sql: no rows in result set";

// Where to connect, over TCP. An empty database name connects without one.
// multiStatements lets one execution carry several statements separated by
// semicolons.
struct Config {
    std::string user, password, host, database;
    unsigned port = 3306;
    bool multiStatements = false;
};

// One record of the SQL logging wrapper: the operation's name and its data
// ("time", "duration", "conn_id", "stmt_id", "query", "args", "error").
enum class SqlLevel { Trace = 0, Debug = 1, Info = 2, Error = 3 };
using SqlData = std::vector<std::pair<std::string, logging::Value>>;
using SqlLogHook = std::function<void(SqlLevel level, std::string_view msg, const SqlData& data)>;

class Connection;

class Pool {
public:
    // Opens no connection yet; the first statement (or ping) does. The hook,
    // when set, receives one record per database operation.
    explicit Pool(Config config, SqlLogHook hook = nullptr);
    ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    // One round trip on a connection of the pool.
    MaybeError ping();

    // A statement without arguments runs as plain text (several statements
    // separated by semicolons where the configuration allows it); with
    // arguments it runs as a prepared statement.
    Result<ExecResult> exec(std::string_view sql, const std::vector<Arg>& args = {});
    Result<Rows> query(std::string_view sql, const std::vector<Arg>& args = {});
    // The first row; error kNoRows when there is none.
    Result<Row> queryRow(std::string_view sql, const std::vector<Arg>& args = {});

    // Connections currently open (idle and in use).
    size_t openConnections() const;

private:
    friend class Connection;
    struct Lease;
    // An idle connection (checked first that the server has not closed it,
    // when asked) or a new one.
    Result<std::unique_ptr<Connection>> acquire(bool checkSocket);
    void release(std::unique_ptr<Connection> conn);
    void log(SqlLevel level, std::string_view msg, SqlData data) const;

    template <class F>
    auto withRetry(bool mayChangeData, F&& f) -> decltype(f(std::declval<Connection&>()));

    Config config_;
    SqlLogHook hook_;
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<Connection>> idle_;
    size_t open_ = 0;
    uint64_t nextConnId_ = 1;
};

}  // namespace storage
