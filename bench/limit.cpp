// The ceiling for the overview page: the same statements that one member's
// (or one administrator's) overview runs, sent straight to MariaDB through
// Connector/C with nothing around them. No HTTP, no session, no template, no
// log. Each thread owns one connection and prepares every statement once on
// it; every row of every result is read.
//
//   limit --port P [--host H] [--user U] [--password PW] [--database DB]
//         --member-id ID [--admin [--text-lists]] [--threads N] [--seconds S]
//
// --text-lists sends the administrator's two lists, which take no
// arguments, as plain queries instead of prepared statements: the cost of
// not preparing them.
//
// Prints one line: views=N seconds=S views_per_s=X mean_ms=Y cpu_ms=Z
// (mean_ms is the mean time of one view on one thread, cpu_ms the processor
// time of this client per view).

#include <mysql.h>

#include <time.h>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

// The overview's statements, as the server sends them.
constexpr const char* kEventsList =
    "SELECT id, DATE_FORMAT(termin, '%d.%m.%Y %H:%i Uhr'), title FROM events WHERE termin > ? "
    "ORDER BY termin DESC;";
constexpr const char* kSingleValue[] = {
    "SELECT title FROM events WHERE id = ?",
    "SELECT name FROM users WHERE id = ?",
    "SELECT id FROM users WHERE id = ?",
    "SELECT status FROM registrations WHERE event_id = ? AND user_id = ?",
    "SELECT is_admin FROM users WHERE id = ?",
    "SELECT COUNT(*) FROM registrations WHERE event_id = ? AND status = 'zugesagt'",
    "SELECT COUNT(*) FROM registrations WHERE event_id = ? AND status = 'abgesagt'",
    "SELECT COUNT(*) FROM registrations WHERE event_id = ? AND status = 'offen'",
};
// Which arguments each single-value statement takes, in order.
enum class Args { Event, User, EventUser };
constexpr Args kSingleValueArgs[] = {
    Args::Event, Args::User, Args::User, Args::EventUser, Args::User, Args::Event, Args::Event, Args::Event,
};
constexpr const char* kGuestsHead =
    "SELECT u.id, u.name, u.email, r.status FROM users u JOIN registrations r ON u.id = r.user_id "
    "WHERE r.event_id = ";
constexpr const char* kGuestsTail = " order by u.name";
constexpr const char* kMembers = "SELECT id, name, email, is_admin FROM users order by Name";

struct Options {
    std::string host = "127.0.0.1";
    unsigned port = 3306;
    std::string user = "velund";
    std::string password = "velund";
    std::string database = "bench";
    int64_t memberId = 0;
    bool admin = false;
    bool textLists = false;
    int threads = 2;
    double seconds = 10;
};

[[noreturn]] void usage(const char* why) {
    std::fprintf(stderr,
                 "limit: %s\nusage: limit --port P [--host H] [--user U] [--password PW] "
                 "[--database DB] --member-id ID [--admin [--text-lists]] [--threads N] [--seconds S]\n",
                 why);
    std::exit(2);
}

Options parseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a == "--admin") {
            o.admin = true;
            continue;
        }
        if (a == "--text-lists") {
            o.textLists = true;
            continue;
        }
        if (i + 1 >= argc) usage("a flag lacks its value");
        const char* v = argv[++i];
        if (a == "--host")
            o.host = v;
        else if (a == "--port")
            o.port = static_cast<unsigned>(std::atoi(v));
        else if (a == "--user")
            o.user = v;
        else if (a == "--password")
            o.password = v;
        else if (a == "--database")
            o.database = v;
        else if (a == "--member-id")
            o.memberId = std::atoll(v);
        else if (a == "--threads")
            o.threads = std::atoi(v);
        else if (a == "--seconds")
            o.seconds = std::atof(v);
        else
            usage("unknown flag");
    }
    if (o.memberId <= 0) usage("--member-id is required");
    if (o.threads < 1 || o.seconds <= 0) usage("--threads and --seconds must be positive");
    return o;
}

struct CloseConnection {
    void operator()(MYSQL* m) const { mysql_close(m); }
};
struct CloseStatement {
    void operator()(MYSQL_STMT* s) const { mysql_stmt_close(s); }
};
using Connection = std::unique_ptr<MYSQL, CloseConnection>;

// One prepared statement with buffers for its arguments and result columns.
// Integer columns are read as integers, everything else as text, which is
// what the page needs of them.
class Statement {
public:
    Statement(MYSQL* db, const std::string& sql) : stmt_(mysql_stmt_init(db)) {
        if (!stmt_) throw std::runtime_error("mysql_stmt_init failed");
        if (mysql_stmt_prepare(stmt_.get(), sql.data(), sql.size()) != 0) fail("prepare");
        params_.resize(mysql_stmt_param_count(stmt_.get()));
        paramInts_.resize(params_.size());
        bindResult();
    }

    void setInt(size_t i, int64_t value) {
        paramInts_[i] = value;
        params_[i] = MYSQL_BIND{};
        params_[i].buffer_type = MYSQL_TYPE_LONGLONG;
        params_[i].buffer = &paramInts_[i];
    }
    // The text must outlive the next execute().
    void setText(size_t i, const std::string& text) {
        params_[i] = MYSQL_BIND{};
        params_[i].buffer_type = MYSQL_TYPE_STRING;
        params_[i].buffer = const_cast<char*>(text.data());
        params_[i].buffer_length = text.size();
    }

    // Runs the statement and reads every row; calls onRow after each one.
    template <typename OnRow>
    size_t run(OnRow onRow) {
        if (!params_.empty() && mysql_stmt_bind_param(stmt_.get(), params_.data()) != 0) {
            fail("bind_param");
        }
        if (mysql_stmt_execute(stmt_.get()) != 0) fail("execute");
        size_t rows = 0;
        for (;;) {
            int rc = mysql_stmt_fetch(stmt_.get());
            if (rc == MYSQL_NO_DATA) break;
            if (rc == 1) fail("fetch");
            ++rows;
            onRow(*this);
        }
        return rows;
    }
    size_t run() {
        return run([](const Statement&) {});
    }

    int64_t intColumn(size_t i) const { return ints_[i]; }

private:
    void bindResult() {
        MYSQL_RES* meta = mysql_stmt_result_metadata(stmt_.get());
        if (!meta) return;
        unsigned n = mysql_num_fields(meta);
        MYSQL_FIELD* fields = mysql_fetch_fields(meta);
        results_.resize(n);
        ints_.resize(n);
        lengths_.resize(n);
        nulls_.resize(n);
        texts_.assign(n, std::vector<char>(512));
        for (unsigned i = 0; i < n; ++i) {
            MYSQL_BIND& b = results_[i];
            b = MYSQL_BIND{};
            switch (fields[i].type) {
                case MYSQL_TYPE_TINY:
                case MYSQL_TYPE_SHORT:
                case MYSQL_TYPE_LONG:
                case MYSQL_TYPE_INT24:
                case MYSQL_TYPE_LONGLONG:
                    b.buffer_type = MYSQL_TYPE_LONGLONG;
                    b.buffer = &ints_[i];
                    break;
                default:
                    b.buffer_type = MYSQL_TYPE_STRING;
                    b.buffer = texts_[i].data();
                    b.buffer_length = texts_[i].size();
                    break;
            }
            b.length = &lengths_[i];
            b.is_null = &nulls_[i];
        }
        mysql_free_result(meta);
        if (mysql_stmt_bind_result(stmt_.get(), results_.data()) != 0) fail("bind_result");
    }

    [[noreturn]] void fail(const char* step) const {
        throw std::runtime_error(std::string(step) + ": " + mysql_stmt_error(stmt_.get()));
    }

    std::unique_ptr<MYSQL_STMT, CloseStatement> stmt_;
    std::vector<MYSQL_BIND> params_;
    std::vector<int64_t> paramInts_;
    std::vector<MYSQL_BIND> results_;
    std::vector<int64_t> ints_;
    std::vector<unsigned long> lengths_;
    std::vector<my_bool> nulls_;
    std::vector<std::vector<char>> texts_;
};

// The local time one calendar day ago, to the minute: the lower bound of the
// events offered.
std::string threshold() {
    std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    t.tm_mday -= 1;
    t.tm_isdst = -1;
    std::mktime(&t);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &t);
    return buf;
}

// One client: its connection and its statements, prepared once.
class Viewer {
public:
    Viewer(const Options& o) : o_(o) {
        db_.reset(mysql_init(nullptr));
        if (!db_) throw std::runtime_error("mysql_init failed");
        if (!mysql_real_connect(db_.get(), o.host.c_str(), o.user.c_str(), o.password.c_str(), o.database.c_str(),
                                o.port, nullptr, 0)) {
            throw std::runtime_error(std::string("connect: ") + mysql_error(db_.get()));
        }
        events_ = std::make_unique<Statement>(db_.get(), kEventsList);
        for (const char* sql : kSingleValue) single_.push_back(std::make_unique<Statement>(db_.get(), sql));
        if (o.admin && !o.textLists) members_ = std::make_unique<Statement>(db_.get(), kMembers);
    }

    // One overview; the shown event goes round the offered ones, as the
    // HTTP load does with its event_id.
    void view() {
        std::string since = threshold();
        events_->setText(0, since);
        offered_.clear();
        events_->run([this](const Statement& s) { offered_.push_back(s.intColumn(0)); });
        int64_t eventId = 0;
        if (!offered_.empty()) eventId = offered_[turn_++ % offered_.size()];

        for (size_t i = 0; i < single_.size(); ++i) {
            Statement& s = *single_[i];
            switch (kSingleValueArgs[i]) {
                case Args::Event:
                    s.setInt(0, eventId);
                    break;
                case Args::User:
                    s.setInt(0, o_.memberId);
                    break;
                case Args::EventUser:
                    s.setInt(0, eventId);
                    s.setInt(1, o_.memberId);
                    break;
            }
            s.run();
        }
        if (o_.admin && o_.textLists) {
            textQuery(kGuestsHead + std::to_string(eventId) + kGuestsTail);
            textQuery(kMembers);
        } else if (o_.admin) {
            guests(eventId).run();
            members_->run();
        }
    }

private:
    void textQuery(const std::string& sql) {
        if (mysql_real_query(db_.get(), sql.data(), sql.size()) != 0) {
            throw std::runtime_error(std::string("query: ") + mysql_error(db_.get()));
        }
        MYSQL_RES* res = mysql_use_result(db_.get());
        if (!res) throw std::runtime_error(std::string("use_result: ") + mysql_error(db_.get()));
        while (mysql_fetch_row(res)) {
        }
        mysql_free_result(res);
    }

    // The guest list's text carries the event id, so there is one prepared
    // statement per event and connection.
    Statement& guests(int64_t eventId) {
        auto it = guests_.find(eventId);
        if (it == guests_.end()) {
            std::string sql = kGuestsHead + std::to_string(eventId) + kGuestsTail;
            it = guests_.emplace(eventId, std::make_unique<Statement>(db_.get(), sql)).first;
        }
        return *it->second;
    }

    const Options& o_;
    Connection db_;
    std::unique_ptr<Statement> events_;
    std::vector<std::unique_ptr<Statement>> single_;
    std::unique_ptr<Statement> members_;
    std::map<int64_t, std::unique_ptr<Statement>> guests_;
    std::vector<int64_t> offered_;
    size_t turn_ = 0;
};

double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    Options o = parseOptions(argc, argv);
    if (mysql_library_init(0, nullptr, nullptr) != 0) {
        std::fprintf(stderr, "limit: mysql_library_init failed\n");
        return 1;
    }
    using Clock = std::chrono::steady_clock;
    std::atomic<bool> failed{false};
    std::vector<uint64_t> views(o.threads, 0);
    std::vector<double> busy(o.threads, 0);

    // Every thread connects and prepares first; the clock starts when all are
    // ready, so connecting and preparing are not measured.
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    Clock::time_point start, deadline;
    std::vector<std::thread> threads;
    for (int t = 0; t < o.threads; ++t) {
        threads.emplace_back([&, t] {
            mysql_thread_init();
            try {
                Viewer viewer(o);
                viewer.view();  // warms the caches of this connection
                ready.fetch_add(1);
                while (!go.load()) std::this_thread::yield();
                Clock::time_point begun = Clock::now();
                uint64_t n = 0;
                while (Clock::now() < deadline && !failed.load()) {
                    viewer.view();
                    ++n;
                }
                views[t] = n;
                busy[t] = std::chrono::duration<double>(Clock::now() - begun).count();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "limit: %s\n", e.what());
                failed.store(true);
                ready.fetch_add(1);
            }
            mysql_thread_end();
        });
    }
    while (ready.load() < o.threads) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    double cpuBefore = processCpuSeconds();
    start = Clock::now();
    deadline = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.seconds));
    go.store(true);
    for (auto& th : threads) th.join();
    double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    double cpu = processCpuSeconds() - cpuBefore;
    mysql_library_end();
    if (failed.load()) return 1;

    uint64_t total = 0;
    double meanSum = 0;
    for (int t = 0; t < o.threads; ++t) {
        total += views[t];
        if (views[t] > 0) meanSum += busy[t] / static_cast<double>(views[t]);
    }
    std::printf("views=%llu seconds=%.3f views_per_s=%.1f mean_ms=%.4f cpu_ms=%.4f\n",
                static_cast<unsigned long long>(total), elapsed, static_cast<double>(total) / elapsed,
                1000.0 * meanSum / o.threads, total ? 1000.0 * cpu / static_cast<double>(total) : 0.0);
    return 0;
}
