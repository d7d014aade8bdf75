/*
 * Wraps one MySQL client connection for a pool: open connects and counts it in the pool, and exec
 * and query run SQL through the text protocol when there are no arguments, or otherwise through
 * prepared statements cached per SQL text. Results from either protocol become Cells typed by
 * their column type. Each result set is read to its end before returning, so the connection is
 * ready for the next command. Failures pass through noteFailure, which sets broken_ and retryable_
 * from the error number. Each step is logged through the pool's hook with a time, a duration and
 * the connection and statement ids.
 */
#include "storage/connection.h"

#include <errmsg.h>
#include <mysqld_error.h>
#include <poll.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace storage {

namespace {

// The server announces a connection it ends (KILL, idle timeout) with one
// of these before closing; a killed connection never ran the statement
// that reads the announcement.
constexpr unsigned kConnectionKilled = 1927;          // ER_CONNECTION_KILLED
constexpr unsigned kClientInteractionTimeout = 4031;  // ER_CLIENT_INTERACTION_TIMEOUT

// Makes mysql_library_init run exactly once, even when several threads open their first
// connections at the same time, and always before the first mysql_init.
std::once_flag libraryInit;

// Builds the number, the SQLSTATE and the message into one line; for example, number 1062, state
// 23000 and message m give "Error 1062 (23000): m".
std::string errorText(unsigned number, const char* sqlstate, const char* message) {
    return "Error " + std::to_string(number) + " (" + sqlstate + "): " + message;
}

// Picks the unit from the magnitude and keeps three decimals above nanoseconds: 999 ns prints
// "999ns", and 1,234,567 ns prints "1.235ms".
std::string durationText(std::chrono::nanoseconds d) {
    char buf[32];
    const double ns = static_cast<double>(d.count());
    if (ns < 1e3)
        std::snprintf(buf, sizeof buf, "%.0fns", ns);
    else if (ns < 1e6)
        std::snprintf(buf, sizeof buf, "%.3fµs", ns / 1e3);
    else if (ns < 1e9)
        std::snprintf(buf, sizeof buf, "%.3fms", ns / 1e6);
    else
        std::snprintf(buf, sizeof buf, "%.3fs", ns / 1e9);
    return buf;
}

// Lists the arguments for the log in their order; strings and integers pass through, and the
// remaining alternative is logged as "<nil>".
logging::Value argsValue(const std::vector<Arg>& args) {
    logging::List list;
    for (const Arg& a : args) {
        if (const auto* s = std::get_if<std::string>(&a))
            list.emplace_back(*s);
        else if (const auto* i = std::get_if<int64_t>(&a))
            list.emplace_back(*i);
        else
            list.emplace_back("<nil>");
    }
    return logging::Value(std::move(list));
}

// Columns of these types are read as int64 in both protocols; YEAR counts as an integer.
bool isIntegerType(enum_field_types t) {
    switch (t) {
        case MYSQL_TYPE_TINY:
        case MYSQL_TYPE_SHORT:
        case MYSQL_TYPE_LONG:
        case MYSQL_TYPE_INT24:
        case MYSQL_TYPE_LONGLONG:
        case MYSQL_TYPE_YEAR:
            return true;
        default:
            return false;
    }
}

bool isTimeType(enum_field_types t) {
    return t == MYSQL_TYPE_DATETIME || t == MYSQL_TYPE_TIMESTAMP || t == MYSQL_TYPE_DATE || t == MYSQL_TYPE_NEWDATE ||
           t == MYSQL_TYPE_DATETIME2 || t == MYSQL_TYPE_TIMESTAMP2;
}

// DECIMAL and NEWDECIMAL count as real here, but their exact digits are kept as text and never
// parsed into a double.
bool isRealType(enum_field_types t) {
    return t == MYSQL_TYPE_FLOAT || t == MYSQL_TYPE_DOUBLE || t == MYSQL_TYPE_DECIMAL || t == MYSQL_TYPE_NEWDECIMAL;
}

// Parses the whole string as int64 and keeps the digits as text in every case; "42" gives Int 42,
// while trailing bytes, overflow or a negative value in an unsigned column give a Text cell.
Cell integerCell(std::string digits, bool isUnsigned) {
    Cell c;
    int64_t v = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (ec != std::errc() || end != digits.data() + digits.size() || (isUnsigned && v < 0)) {
        // An unsigned value beyond the signed range stays readable as text.
        c.kind = Cell::Kind::Text;
    } else {
        c.kind = Cell::Kind::Int;
        c.integer = v;
    }
    c.text = std::move(digits);
    return c;
}

// "2026-05-01 18:00:00[.ffffff]" or "2026-05-01"; the zero date of the
// server reads as the zero time.
Cell timeCell(std::string_view s) {
    // Every result is a DateTime cell, even when the string cannot be parsed.
    Cell c;
    c.kind = Cell::Kind::DateTime;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
    // Holds up to six fraction digits plus the terminating zero.
    char frac[8] = {0};
    // sscanf returns how many fields matched: 3 for a date alone, 6 for a date and time, and 7
    // when a fraction follows. Fields that were not matched stay zero, so a date alone reads as
    // midnight.
    int n = std::sscanf(std::string(s).c_str(), "%d-%d-%d %d:%d:%d.%6[0-9]", &y, &mo, &d, &h, &mi, &sec, frac);
    if (n < 3 || (y == 0 && mo == 0 && d == 0)) {
        c.time = velund::kZeroTime;
        return c;
    }
    int micros = 0;
    if (n == 7) {
        std::string f(frac);
        // Pads the fraction to microseconds: ".5" reads as "5", is padded to "500000", and gives
        // 500000 µs.
        f.resize(6, '0');
        micros = std::stoi(f);
    }
    c.time = velund::CivilTime{y, mo, d, h, mi, sec, micros};
    return c;
}

// The binary-protocol form; second_part already carries microseconds, and an all-zero date maps to
// kZeroTime just as the text form does.
Cell timeCell(const MYSQL_TIME& t) {
    Cell c;
    c.kind = Cell::Kind::DateTime;
    if (t.year == 0 && t.month == 0 && t.day == 0)
        c.time = velund::kZeroTime;
    else
        c.time =
            velund::CivilTime{static_cast<int>(t.year),       static_cast<int>(t.month),  static_cast<int>(t.day),
                              static_cast<int>(t.hour),       static_cast<int>(t.minute), static_cast<int>(t.second),
                              static_cast<int>(t.second_part)};
    return c;
}

Cell textCell(Cell::Kind kind, std::string text) {
    Cell c;
    c.kind = kind;
    c.text = std::move(text);
    return c;
}

// to_chars with no precision writes the shortest text that reads back to the same value, so a
// float 0.1 prints as "0.1" rather than with extra digits. A failed conversion gives an empty
// string.
template <class F>
std::string shortest(F value) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    return ec == std::errc() ? std::string(buf, end) : std::string();
}

// A value of the text protocol, converted by its column type.
Cell convertText(const MYSQL_FIELD& f, const char* data, unsigned long length) {
    // In the text protocol a null data pointer is SQL NULL, which becomes a default Cell.
    if (data == nullptr) return Cell{};
    std::string s(data, length);
    if (isIntegerType(f.type)) return integerCell(std::move(s), (f.flags & UNSIGNED_FLAG) != 0);
    if (isTimeType(f.type)) return timeCell(s);
    if (isRealType(f.type)) return textCell(Cell::Kind::Real, std::move(s));
    return textCell(Cell::Kind::Text, std::move(s));
}

// The names go into one shared vector that every row of the result points to; name_length keeps
// each name's exact bytes.
std::shared_ptr<const std::vector<std::string>> columnNames(MYSQL_FIELD* fields, unsigned count) {
    auto names = std::make_shared<std::vector<std::string>>();
    for (unsigned i = 0; i < count; ++i) names->emplace_back(fields[i].name, fields[i].name_length);
    return names;
}

// Frees the current result of a prepared statement on every path.
struct StmtResultGuard {
    MYSQL_STMT* stmt;
    // Runs on every return path of its scope, including error returns, so no result of the
    // statement stays pending.
    ~StmtResultGuard() { mysql_stmt_free_result(stmt); }
};

// Output buffers of one column of a prepared statement's result.
struct ColumnBuffer {
    // The buffer type requested from the client library, not the column's own type: all integer
    // types become LONGLONG and all time types become DATETIME.
    enum_field_types type = MYSQL_TYPE_STRING;
    bool isUnsigned = false;
    // Sized only for string-like columns; the other kinds write into the typed fields below.
    std::vector<char> bytes;
    long long integer = 0;
    double real = 0;
    float real32 = 0;
    MYSQL_TIME time{};
    // Set by each fetch to the value's full length, which can exceed bytes.size(); fetchPrepared
    // uses that to detect a value cut short.
    unsigned long length = 0;
    my_bool isNull = 0;
    my_bool error = 0;
};

}  // namespace

Error mysqlError(MYSQL* m) { return Error(errorText(mysql_errno(m), mysql_sqlstate(m), mysql_error(m))); }

Error stmtError(MYSQL_STMT* s) {
    return Error(errorText(mysql_stmt_errno(s), mysql_stmt_sqlstate(s), mysql_stmt_error(s)));
}

// Covers the client's codes for a lost or unreachable server and the server's announcements of a
// kill, an idle timeout or a shutdown; these are the errors after which the socket can no longer
// be used.
bool isConnectionLost(unsigned n) {
    return n == CR_SERVER_GONE_ERROR || n == CR_SERVER_LOST || n == CR_SERVER_LOST_EXTENDED || n == kConnectionKilled ||
           n == kClientInteractionTimeout || n == ER_SERVER_SHUTDOWN;
}

// Connects with fixed options, logs the result and adds the new connection to the pool's count of
// open connections; the destructor removes it from that count.
Result<std::unique_ptr<Connection>> Connection::open(Pool& pool, uint64_t id) {
    std::call_once(libraryInit, [] { mysql_library_init(0, nullptr, nullptr); });
    const Config& cfg = pool.config_;
    const auto start = Clock::now();

    MysqlPtr m(mysql_init(nullptr));
    if (!m) return Error("mysql_init: out of memory");
    const unsigned protocol = MYSQL_PROTOCOL_TCP;
    // In seconds: at most 5 to connect and 30 for each network read or write, so a dead peer fails
    // a call instead of blocking it without end.
    const unsigned connectTimeout = 5, ioTimeout = 30;
    // With truncation reporting on, a fetch whose value does not fit its buffer returns a separate
    // code instead of 0; the fetch loop accepts that code and reads long strings again.
    const my_bool reportTruncation = 1;
    mysql_options(m.get(), MYSQL_OPT_PROTOCOL, &protocol);
    mysql_options(m.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
    mysql_options(m.get(), MYSQL_OPT_CONNECT_TIMEOUT, &connectTimeout);
    mysql_options(m.get(), MYSQL_OPT_READ_TIMEOUT, &ioTimeout);
    mysql_options(m.get(), MYSQL_OPT_WRITE_TIMEOUT, &ioTimeout);
    mysql_options(m.get(), MYSQL_REPORT_DATA_TRUNCATION, &reportTruncation);

    // Multiple statements are allowed only when configured; execText relies on this to run several
    // statements in one text.
    const unsigned long flags = cfg.multiStatements ? CLIENT_MULTI_STATEMENTS : 0;
    const bool ok =
        mysql_real_connect(m.get(), cfg.host.c_str(), cfg.user.c_str(), cfg.password.c_str(),
                           cfg.database.empty() ? nullptr : cfg.database.c_str(), cfg.port, nullptr, flags) != nullptr;
    if (!ok) {
        Error err = mysqlError(m.get());
        // No Connection exists yet, so record cannot be used; the failure is logged directly and
        // only when a hook is set.
        if (pool.hook_) {
            SqlData data{{"time", logging::TimeValue{velund::localNow()}},
                         {"duration", durationText(Clock::now() - start)},
                         {"error", err.text}};
            pool.log(SqlLevel::Error, "Connect", std::move(data));
        }
        return err;
    }
    std::unique_ptr<Connection> c(new Connection(pool, id, std::move(m)));
    {
        // open_ is shared with the pool and its other connections, so it changes only under the
        // pool's mutex.
        std::lock_guard lock(pool.mutex_);
        ++pool.open_;
    }
    c->record(SqlLevel::Info, "Connect", start, c->ids());
    return c;
}

Connection::~Connection() {
    const auto start = Clock::now();
    // Logs a StmtClose for each cached statement, with one shared start time, before anything is
    // torn down.
    for (auto& [sql, cached] : statements_) record(SqlLevel::Debug, "StmtClose", start, ids(cached.stmtId));
    // Closing the connection first detaches the statements, so freeing them
    // afterwards sends nothing over a socket that may be dead; the server
    // drops a connection's statements with it.
    mysql_.reset();
    statements_.clear();
    {
        std::lock_guard lock(pool_.mutex_);
        --pool_.open_;
    }
    record(SqlLevel::Info, "Close", start, ids());
}

// A zero-timeout poll on an idle connection: data waiting to be read means the server sent an
// announcement or closed the socket. A missing socket, or any result other than zero, is taken to
// mean the server closed it.
bool Connection::closedByServer() const {
    const my_socket fd = mysql_get_socket(mysql_.get());
    if (fd < 0) return true;
    pollfd p{};
    p.fd = fd;
    p.events = POLLIN;
    const int n = ::poll(&p, 1, 0);
    return n != 0;
}

// broken_ marks the connection as unusable, and retryable_ tells whether the statement surely did
// not take effect. A lost connection during a write (mayHaveRun true) is retryable only for the
// codes below, while the same loss during a read is always retryable. Server errors such as a
// duplicate key leave both flags unchanged.
void Connection::noteFailure(unsigned number, bool mayHaveRun) {
    if (isConnectionLost(number)) {
        broken_ = true;
        // These codes are taken to come before the statement ran: the command could not be sent,
        // or the server announced the end of the connection before it.
        const bool sentBeforeRun =
            number == CR_SERVER_GONE_ERROR || number == kConnectionKilled || number == kClientInteractionTimeout;
        retryable_ = sentBeforeRun || !mayHaveRun;
    } else if (number >= CR_MIN_ERROR && number <= CR_MAX_ERROR) {
        // Any other client-side failure leaves the protocol state unknown.
        broken_ = true;
        retryable_ = false;
    }
}

SqlData Connection::ids(uint64_t stmtId) const {
    SqlData d{{"conn_id", id_}};
    // A stmtId of zero means no statement, so only conn_id is logged.
    if (stmtId != 0) d.emplace_back("stmt_id", stmtId);
    return d;
}

void Connection::record(SqlLevel level, std::string_view msg, Clock::time_point start, SqlData data,
                        const Error* err) const {
    // Returns before any formatting when no hook is set, so logging costs almost nothing when it
    // is off.
    if (!pool_.hook_) return;
    SqlData all;
    all.reserve(data.size() + 3);
    all.emplace_back("time", logging::TimeValue{velund::localNow()});
    all.emplace_back("duration", durationText(Clock::now() - start));
    for (auto& kv : data) all.push_back(std::move(kv));
    if (err) {
        all.emplace_back("error", err->text);
        // An error always raises the level to Error, whatever level the caller passed.
        level = SqlLevel::Error;
    }
    pool_.log(level, msg, std::move(all));
}

Result<bool> Connection::ping() {
    if (mysql_ping(mysql_.get()) != 0) {
        // A failed ping ran nothing, so a lost connection found here is retryable.
        noteFailure(mysql_errno(mysql_.get()), false);
        return mysqlError(mysql_.get());
    }
    return true;
}

SqlData Connection::textData(std::string_view sql) const {
    SqlData d = ids();
    // The SQL text is copied only when a hook will log it; the ids are always included.
    if (pool_.hook_) d.emplace_back("query", std::string(sql));
    return d;
}

SqlData Connection::statementData(uint64_t stmtId, std::string_view sql, const std::vector<Arg>& args) const {
    SqlData d = ids(stmtId);
    if (pool_.hook_) {
        d.emplace_back("query", std::string(sql));
        d.emplace_back("args", argsValue(args));
    }
    return d;
}

// Prepares the statement or takes it from the cache, binds the arguments and executes it. The
// returned statement still belongs to the cache. A failure to prepare has already been logged by
// prepared, so only a bind or execute failure is logged here.
Result<Connection::Execution> Connection::execute(std::string_view sql, const std::vector<Arg>& args,
                                                  std::string_view op, bool mayHaveRun) {
    Execution run;
    auto prep = prepared(sql);
    if (!prep) return prep.error();
    run.stmt = prep->stmt;
    run.stmtId = prep->stmtId;
    run.start = Clock::now();

    // The bind vectors must exist until mysql_stmt_execute returns, because the bound parameters
    // point into them and into args.
    std::vector<MYSQL_BIND> binds;
    std::vector<unsigned long> lengths;
    if (auto err = bindArgs(run.stmt, args, binds, lengths)) {
        record(SqlLevel::Error, op, run.start, statementData(run.stmtId, sql, args), &*err);
        return *err;
    }
    if (mysql_stmt_execute(run.stmt) != 0) {
        noteFailure(mysql_stmt_errno(run.stmt), mayHaveRun);
        Error err = stmtError(run.stmt);
        record(SqlLevel::Error, op, run.start, statementData(run.stmtId, sql, args), &err);
        return err;
    }
    return run;
}

Result<ExecResult> Connection::exec(std::string_view sql, const std::vector<Arg>& args) {
    // With no arguments the text protocol is used, which also allows several statements in one
    // text.
    if (args.empty()) return execText(sql);

    // A write the server lost the connection during may have taken effect.
    auto run = execute(sql, args, "StmtExecContext", true);
    if (!run) return run.error();
    MYSQL_STMT* stmt = run->stmt;
    StmtResultGuard guard{stmt};
    ExecResult r;
    // The counts are read right after executing, before any rows are read, while they still belong
    // to this statement.
    r.rowsAffected = mysql_stmt_affected_rows(stmt);
    r.lastInsertId = mysql_stmt_insert_id(stmt);
    // A statement that returns rows anyway: read them off the wire so the
    // connection is ready for the next command.
    do {
        // A result set that cannot be read leaves the connection in an unknown state, and it came
        // after the write may have taken effect.
        if (mysql_stmt_field_count(stmt) > 0 && mysql_stmt_store_result(stmt) != 0) {
            noteFailure(mysql_stmt_errno(stmt), true);
            Error err = stmtError(stmt);
            record(SqlLevel::Error, "StmtExecContext", run->start, statementData(run->stmtId, sql, args), &err);
            return err;
        }
        mysql_stmt_free_result(stmt);
    } while (mysql_stmt_more_results(stmt) && mysql_stmt_next_result(stmt) == 0);
    // The client library reports all ones when there is no count of affected rows; that is read as
    // zero.
    if (r.rowsAffected == static_cast<my_ulonglong>(-1)) r.rowsAffected = 0;
    record(SqlLevel::Info, "StmtExecContext", run->start, statementData(run->stmtId, sql, args));
    return r;
}

// A read is not treated as having taken effect, so losing the connection here leaves the query
// retryable.
Result<Rows> Connection::query(std::string_view sql, const std::vector<Arg>& args, size_t maxRows) {
    if (args.empty()) return queryText(sql, maxRows);

    auto run = execute(sql, args, "StmtQueryContext", false);
    if (!run) return run.error();
    // Logs success once the statement has executed; errors while reading the rows are logged
    // separately as RowsNext.
    record(SqlLevel::Info, "StmtQueryContext", run->start, statementData(run->stmtId, sql, args));
    return fetchPrepared(run->stmt, run->stmtId, sql, maxRows);
}

// Looks up the statement cache by SQL text, and each use stamps its entry with a rising counter
// that eviction compares. The returned pointer stays valid until its entry is evicted or the
// connection is destroyed.
Result<Connection::Prepared> Connection::prepared(std::string_view sql) {
    if (auto it = statements_.find(sql); it != statements_.end()) {
        it->second.lastUse = ++useCounter_;
        return Prepared{it->second.stmt.get(), it->second.stmtId};
    }
    const auto start = Clock::now();
    StmtPtr stmt(mysql_stmt_init(mysql_.get()));
    if (!stmt) {
        // No statement handle exists yet, so the error is read from the connection.
        noteFailure(mysql_errno(mysql_.get()), false);
        Error err = mysqlError(mysql_.get());
        record(SqlLevel::Error, "PrepareContext", start, ids(), &err);
        return err;
    }
    if (mysql_stmt_prepare(stmt.get(), sql.data(), sql.size()) != 0) {
        noteFailure(mysql_stmt_errno(stmt.get()), false);
        Error err = stmtError(stmt.get());
        SqlData d = ids();
        d.emplace_back("query", std::string(sql));
        record(SqlLevel::Error, "PrepareContext", start, std::move(d), &err);
        return err;
    }
    // Evicts before inserting, so the cache never holds more than kMaxStatements entries.
    if (statements_.size() >= kMaxStatements) evictOldest();
    const uint64_t stmtId = nextStmtId_++;
    SqlData d = ids(stmtId);
    d.emplace_back("query", std::string(sql));
    record(SqlLevel::Debug, "PrepareContext", start, std::move(d));
    MYSQL_STMT* raw = stmt.get();
    statements_.emplace(std::string(sql), Cached{std::move(stmt), stmtId, ++useCounter_});
    return Prepared{raw, stmtId};
}

// Removes the entry with the smallest lastUse, the one used longest ago; an empty cache is left
// unchanged.
void Connection::evictOldest() {
    auto oldest = std::min_element(statements_.begin(), statements_.end(),
                                   [](const auto& a, const auto& b) { return a.second.lastUse < b.second.lastUse; });
    if (oldest == statements_.end()) return;
    const auto start = Clock::now();
    const uint64_t stmtId = oldest->second.stmtId;
    // Erasing the entry drops the cache's ownership of the statement; its id is saved first for
    // the log.
    statements_.erase(oldest);
    record(SqlLevel::Debug, "StmtClose", start, ids(stmtId));
}

MaybeError Connection::bindArgs(MYSQL_STMT* stmt, const std::vector<Arg>& args, std::vector<MYSQL_BIND>& binds,
                                std::vector<unsigned long>& lengths) {
    // The argument count must match the placeholders exactly; two placeholders with one argument
    // give "sql: expected 2 arguments, got 1". This error, like a failure to bind, leaves the
    // connection's flags unchanged.
    const unsigned long expected = mysql_stmt_param_count(stmt);
    if (expected != args.size())
        return Error("sql: expected " + std::to_string(expected) + " arguments, got " + std::to_string(args.size()));
    binds.assign(args.size(), MYSQL_BIND{});
    lengths.assign(args.size(), 0);
    for (size_t i = 0; i < args.size(); ++i) {
        MYSQL_BIND& b = binds[i];
        if (const auto* s = std::get_if<std::string>(&args[i])) {
            lengths[i] = s->size();
            b.buffer_type = MYSQL_TYPE_STRING;
            // Strings are bound in place, without a copy, so args must stay alive until the
            // execute call; the const_cast only satisfies the API, which reads from parameter
            // buffers.
            b.buffer = const_cast<char*>(s->data());
            b.buffer_length = s->size();
            b.length = &lengths[i];
        } else if (const auto* n = std::get_if<int64_t>(&args[i])) {
            b.buffer_type = MYSQL_TYPE_LONGLONG;
            b.buffer = const_cast<int64_t*>(n);
        } else {
            // The remaining alternative is sent as SQL NULL and needs no buffer.
            b.buffer_type = MYSQL_TYPE_NULL;
        }
    }
    // A statement without placeholders skips binding.
    if (!binds.empty() && mysql_stmt_bind_param(stmt, binds.data()) != 0) return stmtError(stmt);
    return std::nullopt;
}

// Binds a typed output buffer to each column, then fetches rows until MYSQL_NO_DATA, converting
// each bound buffer into a Cell. When there is no metadata the statement returned no rows, and
// only any further results are drained.
Result<Rows> Connection::fetchPrepared(MYSQL_STMT* stmt, uint64_t stmtId, std::string_view sql, size_t maxRows) {
    StmtResultGuard guard{stmt};
    Rows out;
    ResultPtr meta(mysql_stmt_result_metadata(stmt));
    if (meta) {
        const unsigned count = mysql_num_fields(meta.get());
        MYSQL_FIELD* fields = mysql_fetch_fields(meta.get());
        auto names = columnNames(fields, count);
        out.columns = *names;

        std::vector<ColumnBuffer> cols(count);
        std::vector<MYSQL_BIND> binds(count, MYSQL_BIND{});
        for (unsigned i = 0; i < count; ++i) {
            ColumnBuffer& c = cols[i];
            MYSQL_BIND& b = binds[i];
            c.isUnsigned = (fields[i].flags & UNSIGNED_FLAG) != 0;
            if (isIntegerType(fields[i].type)) {
                c.type = MYSQL_TYPE_LONGLONG;
                b.buffer = &c.integer;
                b.is_unsigned = c.isUnsigned;
            } else if (fields[i].type == MYSQL_TYPE_FLOAT) {
                c.type = MYSQL_TYPE_FLOAT;
                b.buffer = &c.real32;
            } else if (fields[i].type == MYSQL_TYPE_DOUBLE) {
                c.type = MYSQL_TYPE_DOUBLE;
                b.buffer = &c.real;
            } else if (isTimeType(fields[i].type)) {
                c.type = MYSQL_TYPE_DATETIME;
                b.buffer = &c.time;
            } else {
                c.type = MYSQL_TYPE_STRING;
                // A string buffer takes the column's declared length, clamped between 16 and 4096:
                // 40 stays 40, 65535 becomes 4096 and 0 becomes 16. Longer values are fetched
                // again in full below.
                c.bytes.resize(std::clamp<unsigned long>(fields[i].length, 16, 4096));
                b.buffer = c.bytes.data();
                b.buffer_length = c.bytes.size();
            }
            b.buffer_type = c.type;
            b.length = &c.length;
            b.is_null = &c.isNull;
            b.error = &c.error;
        }
        if (mysql_stmt_bind_result(stmt, binds.data()) != 0) {
            Error err = stmtError(stmt);
            record(SqlLevel::Error, "RowsNext", Clock::now(), ids(stmtId), &err);
            return err;
        }
        for (;;) {
            const auto start = Clock::now();
            const int rc = mysql_stmt_fetch(stmt);
            if (rc == MYSQL_NO_DATA) break;
            // Only 1 is an error. A truncation code falls through and is handled by the refetch of
            // long strings.
            if (rc == 1) {
                noteFailure(mysql_stmt_errno(stmt), false);
                Error err = stmtError(stmt);
                SqlData d = ids(stmtId);
                d.emplace_back("query", std::string(sql));
                record(SqlLevel::Error, "RowsNext", start, std::move(d), &err);
                return err;
            }
            // Rows past maxRows are still fetched but not kept, so the connection ends with
            // nothing pending; a maxRows of zero keeps all rows.
            if (maxRows != 0 && out.rows.size() >= maxRows) continue;  // read to the end, keep nothing more
            std::vector<Cell> cells;
            cells.reserve(count);
            for (unsigned i = 0; i < count; ++i) {
                ColumnBuffer& c = cols[i];
                if (c.isNull) {
                    cells.emplace_back();
                    continue;
                }
                switch (c.type) {
                    case MYSQL_TYPE_LONGLONG:
                        // An unsigned value is printed through its unsigned form.
                        // 18446744073709551615 sits in the buffer as -1, prints as its full
                        // digits, overflows int64 and becomes a Text cell.
                        cells.push_back(integerCell(c.isUnsigned
                                                        ? std::to_string(static_cast<unsigned long long>(c.integer))
                                                        : std::to_string(c.integer),
                                                    c.isUnsigned));
                        break;
                    case MYSQL_TYPE_FLOAT:
                        cells.push_back(textCell(Cell::Kind::Real, shortest(c.real32)));
                        break;
                    case MYSQL_TYPE_DOUBLE:
                        cells.push_back(textCell(Cell::Kind::Real, shortest(c.real)));
                        break;
                    case MYSQL_TYPE_DATETIME:
                        cells.push_back(timeCell(c.time));
                        break;
                    default: {
                        std::string value;
                        // length holds the full size: a 5000-byte value in a 4096-byte buffer is
                        // fetched again from offset 0 into a 5000-byte string.
                        if (c.length > c.bytes.size()) {
                            // Longer than the buffer: fetch this column again in full.
                            value.resize(c.length);
                            MYSQL_BIND whole{};
                            unsigned long len = 0;
                            whole.buffer_type = MYSQL_TYPE_STRING;
                            whole.buffer = value.data();
                            whole.buffer_length = value.size();
                            whole.length = &len;
                            if (mysql_stmt_fetch_column(stmt, &whole, i, 0) != 0) {
                                Error err = stmtError(stmt);
                                record(SqlLevel::Error, "RowsNext", start, ids(stmtId), &err);
                                return err;
                            }
                        } else {
                            value.assign(c.bytes.data(), c.length);
                        }
                        // DECIMAL values arrive as strings, so the column's own type decides
                        // whether the cell is Real.
                        const auto kind = isRealType(fields[i].type) ? Cell::Kind::Real : Cell::Kind::Text;
                        cells.push_back(textCell(kind, std::move(value)));
                    }
                }
            }
            out.rows.emplace_back(std::move(cells), names);
        }
    }
    // Further results (a procedure's status) are read and dropped.
    while (mysql_stmt_more_results(stmt) && mysql_stmt_next_result(stmt) == 0) {
        // Read errors in these trailing results are ignored; the rows already read are returned.
        if (mysql_stmt_field_count(stmt) > 0) mysql_stmt_store_result(stmt);
        mysql_stmt_free_result(stmt);
    }
    return out;
}

// Runs the text, which may hold several statements, and reads every result. Affected rows add up
// across statements, so inserts of 2 and 3 rows give 5. lastInsertId takes the last nonzero id.
// Any failure is treated as possibly after a write ran.
Result<ExecResult> Connection::execText(std::string_view sql) {
    MYSQL* m = mysql_.get();
    const auto start = Clock::now();
    auto data = [&] { return textData(sql); };
    ExecResult r;
    MaybeError first;
    if (mysql_real_query(m, sql.data(), sql.size()) != 0) {
        noteFailure(mysql_errno(m), true);
        first = mysqlError(m);
    } else {
        // Each statement of a multi-statement text has its own result; all
        // are read so the connection is ready for the next command, and the
        // server stops at the first failing statement.
        for (;;) {
            ResultPtr res(mysql_store_result(m));
            // A null result while the statement has columns means its rows failed to load; a null
            // result with no columns is a statement that returned no rows.
            if (!res && mysql_field_count(m) != 0) {
                noteFailure(mysql_errno(m), true);
                first = mysqlError(m);
                break;
            }
            if (!res) {
                r.rowsAffected += mysql_affected_rows(m);
                if (uint64_t id = mysql_insert_id(m); id != 0) r.lastInsertId = id;
            }
            // mysql_next_result returns -1 when no result is left, 0 when another follows and a
            // positive value on error.
            const int next = mysql_next_result(m);
            if (next < 0) break;
            if (next > 0) {
                noteFailure(mysql_errno(m), true);
                first = mysqlError(m);
                break;
            }
        }
    }
    if (first) {
        record(SqlLevel::Error, "ExecContext", start, data(), &*first);
        return *first;
    }
    record(SqlLevel::Info, "ExecContext", start, data());
    return r;
}

// Converts only the first result set that has rows; later results are read and dropped. The query
// is logged as successful once the server accepts it, before any rows are read.
Result<Rows> Connection::queryText(std::string_view sql, size_t maxRows) {
    MYSQL* m = mysql_.get();
    const auto start = Clock::now();
    auto data = [&] { return textData(sql); };
    if (mysql_real_query(m, sql.data(), sql.size()) != 0) {
        noteFailure(mysql_errno(m), false);
        Error err = mysqlError(m);
        record(SqlLevel::Error, "QueryContext", start, data(), &err);
        return err;
    }
    record(SqlLevel::Info, "QueryContext", start, data());

    // The rows of the first result that has any; the others are read and dropped.
    Rows out;
    bool haveRows = false;
    for (;;) {
        const auto fetchStart = Clock::now();
        ResultPtr res(mysql_store_result(m));
        if (!res && mysql_field_count(m) != 0) {
            noteFailure(mysql_errno(m), false);
            Error err = mysqlError(m);
            record(SqlLevel::Error, "RowsNext", fetchStart, data(), &err);
            return err;
        }
        if (res && !haveRows) {
            haveRows = true;
            const unsigned count = mysql_num_fields(res.get());
            MYSQL_FIELD* fields = mysql_fetch_fields(res.get());
            auto names = columnNames(fields, count);
            out.columns = *names;
            while (MYSQL_ROW row = mysql_fetch_row(res.get())) {
                // Stopping early loses nothing: mysql_store_result has already read the whole set,
                // and the rows not kept are freed with res.
                if (maxRows != 0 && out.rows.size() >= maxRows) break;
                unsigned long* lengths = mysql_fetch_lengths(res.get());
                std::vector<Cell> cells;
                cells.reserve(count);
                for (unsigned i = 0; i < count; ++i) cells.push_back(convertText(fields[i], row[i], lengths[i]));
                out.rows.emplace_back(std::move(cells), names);
            }
        }
        const int next = mysql_next_result(m);
        if (next < 0) break;
        if (next > 0) {
            noteFailure(mysql_errno(m), false);
            Error err = mysqlError(m);
            record(SqlLevel::Error, "RowsNext", fetchStart, data(), &err);
            return err;
        }
    }
    return out;
}

}  // namespace storage
