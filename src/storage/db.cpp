#include "storage/db.h"

#include <charconv>

#include "storage/connection.h"

namespace storage {

// ---------------------------------------------------------------- rows

namespace {

std::optional<int64_t> wholeNumber(std::string_view s) {
    int64_t v = 0;
    const char* begin = s.data();
    const char* end = s.data() + s.size();
    if (begin != end && *begin == '+') ++begin;
    auto [p, ec] = std::from_chars(begin, end, v);
    if (ec != std::errc() || p != end || begin == end) return std::nullopt;
    return v;
}

std::optional<bool> flag(std::string_view s) {
    if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") return true;
    if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False") return false;
    return std::nullopt;
}

// "2026-05-01 18:00:00" as the server writes it, or RFC 3339.
std::optional<velund::CivilTime> timeFromText(std::string_view s) {
    if (auto t = velund::parseRFC3339(s)) return t;
    velund::CivilTime t;
    if (s.size() == 19 && s[4] == '-' && s[7] == '-' && s[10] == ' ' && s[13] == ':' && s[16] == ':') {
        auto num = [&](size_t pos, size_t len) { return wholeNumber(s.substr(pos, len)); };
        auto y = num(0, 4), mo = num(5, 2), d = num(8, 2), h = num(11, 2), mi = num(14, 2), sec = num(17, 2);
        if (y && mo && d && h && mi && sec)
            return velund::CivilTime{static_cast<int>(*y),
                                     static_cast<int>(*mo),
                                     static_cast<int>(*d),
                                     static_cast<int>(*h),
                                     static_cast<int>(*mi),
                                     static_cast<int>(*sec),
                                     0};
    }
    return std::nullopt;
}

std::string quoted(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    out += '"';
    out += s;
    out += '"';
    return out;
}

}  // namespace

Error Row::scanError(size_t i, std::string_view what) const {
    std::string name;
    if (names_ && i < names_->size()) name = (*names_)[i];
    return Error("sql: Scan error on column index " + std::to_string(i) + ", name " + quoted(name) + ": " +
                 std::string(what));
}

Result<std::string> Row::text(size_t i) const {
    if (i >= cells_.size()) return scanError(i, "column index out of range");
    const Cell& c = cells_[i];
    switch (c.kind) {
        case Cell::Kind::Null:
            return scanError(i, "converting NULL to string is unsupported");
        case Cell::Kind::DateTime:
            return velund::rfc3339Text(c.time);
        case Cell::Kind::Int:
            return std::to_string(c.integer);
        default:
            return c.text;
    }
}

Result<int64_t> Row::integer(size_t i) const {
    if (i >= cells_.size()) return scanError(i, "column index out of range");
    const Cell& c = cells_[i];
    switch (c.kind) {
        case Cell::Kind::Null:
            return scanError(i, "converting NULL to int64 is unsupported");
        case Cell::Kind::Int:
            return c.integer;
        case Cell::Kind::DateTime:
            return scanError(i, "converting a time value to int64 is unsupported");
        default:
            if (auto v = wholeNumber(c.text)) return *v;
            return scanError(i, "converting " + quoted(c.text) + " to int64: invalid syntax");
    }
}

Result<bool> Row::boolean(size_t i) const {
    if (i >= cells_.size()) return scanError(i, "column index out of range");
    const Cell& c = cells_[i];
    switch (c.kind) {
        case Cell::Kind::Null:
            return scanError(i, "converting NULL to bool is unsupported");
        case Cell::Kind::Int:
            return c.integer != 0;
        case Cell::Kind::DateTime:
            return scanError(i, "converting a time value to bool is unsupported");
        default:
            if (auto v = flag(c.text)) return *v;
            return scanError(i, "converting " + quoted(c.text) + " to bool: invalid syntax");
    }
}

Result<velund::CivilTime> Row::time(size_t i) const {
    if (i >= cells_.size()) return scanError(i, "column index out of range");
    const Cell& c = cells_[i];
    switch (c.kind) {
        case Cell::Kind::Null:
            return scanError(i, "converting NULL to time is unsupported");
        case Cell::Kind::DateTime:
            return c.time;
        case Cell::Kind::Text:
            if (auto t = timeFromText(c.text)) return *t;
            return scanError(i, "converting " + quoted(c.text) + " to time: invalid syntax");
        default:
            return scanError(i, "converting a number to time is unsupported");
    }
}

// ---------------------------------------------------------------- pool

namespace {
constexpr size_t kMaxIdle = 64;
// A connection idle for longer is checked before any use: after a quiet
// night the server's idle timeout has usually closed it, and finding that
// out by a failed statement would write an error to the log.
constexpr auto kCheckAfterIdle = std::chrono::seconds(1);
}  // namespace

// A connection taken from the pool for one operation: it goes back in the
// destructor, or is closed when the operation broke it.
struct Pool::Lease {
    Pool& pool;
    std::unique_ptr<Connection> conn;

    ~Lease() {
        if (conn && !conn->broken()) pool.release(std::move(conn));
    }
};

Pool::Pool(Config config, SqlLogHook hook) : config_(std::move(config)), hook_(std::move(hook)) {}

// Every lease has ended by now: a connection in use refers to its pool.
Pool::~Pool() {
    std::vector<std::unique_ptr<Connection>> idle;
    {
        std::lock_guard lock(mutex_);
        idle.swap(idle_);
    }
    idle.clear();
}

size_t Pool::openConnections() const {
    std::lock_guard lock(mutex_);
    return open_;
}

void Pool::log(SqlLevel level, std::string_view msg, SqlData data) const {
    if (hook_) hook_(level, msg, data);
}

Result<std::unique_ptr<Connection>> Pool::acquire(bool checkSocket) {
    for (;;) {
        std::unique_ptr<Connection> conn;
        {
            std::lock_guard lock(mutex_);
            if (idle_.empty()) break;
            conn = std::move(idle_.back());
            idle_.pop_back();
        }
        const bool check = checkSocket || std::chrono::steady_clock::now() - conn->idleSince() > kCheckAfterIdle;
        if (!check || !conn->closedByServer()) return conn;
        // Closed outside the lock: closing logs.
    }
    uint64_t id;
    {
        std::lock_guard lock(mutex_);
        id = nextConnId_++;
    }
    return Connection::open(*this, id);
}

void Pool::release(std::unique_ptr<Connection> conn) {
    {
        std::lock_guard lock(mutex_);
        if (idle_.size() < kMaxIdle) {
            conn->markIdle();
            idle_.push_back(std::move(conn));
            return;
        }
    }
    conn.reset();
}

template <class F>
auto Pool::withRetry(bool mayChangeData, F&& f) -> decltype(f(std::declval<Connection&>())) {
    // A connection the server dropped is noticed at the latest by the
    // operation that uses it; the operation then runs once more on a fresh
    // connection unless it may already have taken effect. A read that finds
    // its recently used connection dropped is simply run again, so it skips
    // the socket check before its first attempt (one system call per
    // statement); a write must not be the one to find out, and a retry must
    // not meet the next dropped connection of the pool.
    for (int attempt = 0;; ++attempt) {
        auto conn = acquire(mayChangeData || attempt > 0);
        if (!conn) return conn.error();
        Lease lease{*this, std::move(*conn)};
        auto result = f(*lease.conn);
        if (result.ok() || attempt > 0 || !lease.conn->broken() || !lease.conn->retryable()) return result;
    }
}

MaybeError Pool::ping() {
    auto r = withRetry(false, [](Connection& c) { return c.ping(); });
    if (!r) return r.error();
    return std::nullopt;
}

Result<ExecResult> Pool::exec(std::string_view sql, const std::vector<Arg>& args) {
    return withRetry(true, [&](Connection& c) { return c.exec(sql, args); });
}

Result<Rows> Pool::query(std::string_view sql, const std::vector<Arg>& args) {
    return withRetry(false, [&](Connection& c) { return c.query(sql, args); });
}

Result<Row> Pool::queryRow(std::string_view sql, const std::vector<Arg>& args) {
    auto rows = withRetry(false, [&](Connection& c) { return c.query(sql, args, 1); });
    if (!rows) return rows.error();
    if (rows->rows.empty()) return Error(std::string(kNoRows));
    return std::move(rows->rows.front());
}

}  // namespace storage
