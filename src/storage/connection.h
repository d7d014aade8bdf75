#pragma once
// One connection of the pool. Private to storage/: the rest of the program
// goes through Pool.

#include <mysql.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "storage/db.h"

namespace storage {

struct StmtCloser {
    void operator()(MYSQL_STMT* s) const { mysql_stmt_close(s); }
};
using StmtPtr = std::unique_ptr<MYSQL_STMT, StmtCloser>;

struct ResultCloser {
    void operator()(MYSQL_RES* r) const { mysql_free_result(r); }
};
using ResultPtr = std::unique_ptr<MYSQL_RES, ResultCloser>;

struct MysqlCloser {
    void operator()(MYSQL* m) const { mysql_close(m); }
};
using MysqlPtr = std::unique_ptr<MYSQL, MysqlCloser>;

// Server errors read "Error 1062 (23000): Duplicate entry ..."; client
// errors (lost connection, refused connect) have the same form.
Error mysqlError(MYSQL* m);
Error stmtError(MYSQL_STMT* s);

// Error numbers that mean the connection is gone and must not be reused.
bool isConnectionLost(unsigned errorNumber);

class Connection {
public:
    // Opens a connection and logs "Connect"; the error when it failed.
    static Result<std::unique_ptr<Connection>> open(Pool& pool, uint64_t id);
    // Closes the cached statements and the connection and logs "Close".
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    uint64_t id() const { return id_; }

    // Whether the server has closed this idle connection (restart, KILL,
    // wait_timeout). Looks at the socket only, without a round trip: an idle
    // connection has nothing to read unless the server said goodbye.
    bool closedByServer() const;

    // When the connection last went back to the pool.
    std::chrono::steady_clock::time_point idleSince() const { return idleSince_; }
    void markIdle() { idleSince_ = std::chrono::steady_clock::now(); }

    // After a failed operation: the connection can no longer be used.
    bool broken() const { return broken_; }
    // After a failed operation on a broken connection: the statement cannot
    // have taken effect, so running it again elsewhere is safe.
    bool retryable() const { return retryable_; }

    Result<bool> ping();
    Result<ExecResult> exec(std::string_view sql, const std::vector<Arg>& args);
    // maxRows == 0: all rows. The result set is read to its end either way.
    Result<Rows> query(std::string_view sql, const std::vector<Arg>& args, size_t maxRows = 0);

    // Prepared statements kept per connection; the least recently used one
    // is closed beyond this number (statement texts may differ by a joined
    // id, and the server limits prepared statements in total).
    static constexpr size_t kMaxStatements = 100;

private:
    Connection(Pool& pool, uint64_t id, MysqlPtr mysql) : pool_(pool), id_(id), mysql_(std::move(mysql)) {}

    struct Cached {
        StmtPtr stmt;
        uint64_t stmtId = 0;
        uint64_t lastUse = 0;
    };
    using Clock = std::chrono::steady_clock;

    // Mark the connection after a failure with this error number; the
    // statement may have run when the server lost the connection while
    // executing a write.
    void noteFailure(unsigned errorNumber, bool mayHaveRun);

    // A cached prepared statement, bound to its arguments and executed;
    // a failure is logged under op.
    struct Execution {
        MYSQL_STMT* stmt = nullptr;
        uint64_t stmtId = 0;
        Clock::time_point start;
    };
    Result<Execution> execute(std::string_view sql, const std::vector<Arg>& args, std::string_view op, bool mayHaveRun);
    // The fields of a text query's log entry: the text only when logged.
    SqlData textData(std::string_view sql) const;
    // The log record's ids, statement text and arguments.
    SqlData statementData(uint64_t stmtId, std::string_view sql, const std::vector<Arg>& args) const;

    Result<ExecResult> execText(std::string_view sql);
    Result<Rows> queryText(std::string_view sql, size_t maxRows);
    // A cached statement (prepared now when new) and its id for the log.
    struct Prepared {
        MYSQL_STMT* stmt;
        uint64_t stmtId;
    };
    Result<Prepared> prepared(std::string_view sql);
    void evictOldest();
    MaybeError bindArgs(MYSQL_STMT* stmt, const std::vector<Arg>& args, std::vector<MYSQL_BIND>& binds,
                        std::vector<unsigned long>& lengths);
    Result<Rows> fetchPrepared(MYSQL_STMT* stmt, uint64_t stmtId, std::string_view sql, size_t maxRows);

    void record(SqlLevel level, std::string_view msg, Clock::time_point start, SqlData data,
                const Error* err = nullptr) const;
    SqlData ids(uint64_t stmtId = 0) const;

    Pool& pool_;
    uint64_t id_;
    MysqlPtr mysql_;
    std::map<std::string, Cached, std::less<>> statements_;
    uint64_t useCounter_ = 0;
    uint64_t nextStmtId_ = 1;
    bool broken_ = false;
    bool retryable_ = false;
    std::chrono::steady_clock::time_point idleSince_ = std::chrono::steady_clock::now();
};

}  // namespace storage
