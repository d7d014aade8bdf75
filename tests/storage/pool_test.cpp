/*
 * These tests run the storage connection pool against a MariaDB server. A Recorder hook notes one
 * record per driver step (Connect, PrepareContext, StmtQueryContext, Close and so on), and the
 * tests count these records or compare them with the server's own counters. They cover statement
 * caching per connection, the fields and levels of the records, closing, shared use by threads,
 * and recovery when the server kills a connection that is idle or busy. A second fixture runs its
 * own server in a temporary data folder on a free port, so it can restart, stop and kill that
 * server. There, a lost write must be reported and not sent again.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "recorder.h"
#include "support/free_port.h"
#include "support/testdb.h"

namespace {

using storage::Arg;
using storagetest::Recorder;

int64_t comStmtPrepare(storage::Pool& pool) {
    // Column 1 holds the counter value and column 0 its name. The counter is read on whichever
    // connection the pool hands out. Without arguments, this query is not prepared, so it does not
    // raise the counter itself.
    auto row = pool.queryRow("SHOW SESSION STATUS LIKE 'Com_stmt_prepare'");
    EXPECT_TRUE(row.ok()) << row.error().text;
    return row ? *row->integer(1) : -1;
}

int64_t connectionId(storage::Pool& pool) {
    auto row = pool.queryRow("SELECT CONNECTION_ID()");
    EXPECT_TRUE(row.ok()) << row.error().text;
    return row ? *row->integer(0) : -1;
}

// db is declared before pool, so db.config() is ready when pool is built. Seeding and KILL go
// through db.pool(), a separate pool from the recorded one.
class PoolTest : public ::testing::Test {
protected:
    testsupport::TestDatabase db;
    Recorder recorder;
    storage::Pool pool{db.config(), recorder.hook()};
};

// The same text run with different arguments is prepared once on the single connection and
// executed three times. The server's own Com_stmt_prepare of 1 confirms this.
TEST_F(PoolTest, SameTextIsPreparedOncePerConnection) {
    const std::string sql = "SELECT title FROM events WHERE id = ?";
    ASSERT_TRUE(db.pool().exec("INSERT INTO events (title) VALUES ('eins'), ('zwei')"));
    for (int64_t id : {1, 2, 1}) {
        auto row = pool.queryRow(sql, {id});
        ASSERT_TRUE(row.ok()) << id << ": " << row.error().text;
        EXPECT_EQ(*row->text(0), id == 1 ? "eins" : "zwei");
    }
    EXPECT_EQ(recorder.count("PrepareContext"), 1u);
    EXPECT_EQ(recorder.count("StmtQueryContext"), 3u);
    EXPECT_EQ(pool.openConnections(), 1u);
    // The server agrees: one prepare on this session.
    EXPECT_EQ(comStmtPrepare(pool), 1);
}

TEST_F(PoolTest, RecordsNameTheOperationAndItsData) {
    ASSERT_TRUE(pool.exec("INSERT INTO events (title) VALUES ('x')"));
    ASSERT_TRUE(pool.query("SELECT id FROM events"));
    ASSERT_TRUE(pool.exec("UPDATE events SET title = ? WHERE id = ?", {std::string("y"), int64_t{1}}));
    ASSERT_TRUE(
        pool.query("SELECT title FROM events WHERE title = ? OR ? IS NULL", {std::string("y"), std::monostate{}}));
    // This insert is expected to fail, which gives the last record its Error level.
    ASSERT_FALSE(pool.exec("INSERT INTO events (id) VALUES (?)", {int64_t{1}}));

    // Statements without arguments are sent directly as ExecContext or QueryContext. Statements
    // with arguments are prepared first and then run as StmtExec or StmtQuery. Three distinct
    // texts with arguments give three prepares.
    const std::vector<std::string> want = {"Connect",          "ExecContext",     "QueryContext",
                                           "PrepareContext",   "StmtExecContext", "PrepareContext",
                                           "StmtQueryContext", "PrepareContext",  "StmtExecContext"};
    const auto records = recorder.records();
    ASSERT_EQ(recorder.messages(), want);
    for (const auto& r : records) {
        EXPECT_TRUE(r.has("time") && r.has("duration") && r.has("conn_id")) << r.msg;
        if (r.msg.rfind("Stmt", 0) == 0) {
            EXPECT_TRUE(r.has("stmt_id") && r.has("query") && r.has("args")) << r.msg;
        }
    }
    // The levels are: Connect is Info, a prepare is Debug, a statement run is Info, and a failure
    // is Error.
    EXPECT_EQ(records[0].level, storage::SqlLevel::Info);
    EXPECT_EQ(records[3].level, storage::SqlLevel::Debug);
    EXPECT_EQ(records[4].level, storage::SqlLevel::Info);

    const auto& failed = records.back();
    EXPECT_EQ(failed.level, storage::SqlLevel::Error);
    ASSERT_TRUE(failed.has("error"));
    // Entry 5 of a statement record's data is the argument list. A NULL argument is recorded as
    // the text "<nil>".
    const auto& args = std::get<logging::List>(failed.data[5].second.v);
    ASSERT_EQ(failed.data[5].first, "args");
    ASSERT_EQ(args.size(), 1u);
    EXPECT_EQ(std::get<int64_t>(args[0].v), 1);

    const auto& nullArgs = std::get<logging::List>(records[6].data[5].second.v);
    ASSERT_EQ(nullArgs.size(), 2u);
    EXPECT_EQ(std::get<std::string>(nullArgs[0].v), "y");
    EXPECT_EQ(std::get<std::string>(nullArgs[1].v), "<nil>");
}

// Destroying the pool closes its cached statements before the connection: StmtClose comes before
// Close.
TEST_F(PoolTest, ClosingThePoolClosesConnectionsAndStatements) {
    {
        storage::Pool local(db.config(), recorder.hook());
        ASSERT_TRUE(local.queryRow("SELECT ?", {int64_t{1}}));
        EXPECT_EQ(local.openConnections(), 1u);
    }
    EXPECT_EQ(recorder.messages(),
              (std::vector<std::string>{"Connect", "PrepareContext", "StmtQueryContext", "StmtClose", "Close"}));
}

// Eight threads run 40 rounds each on one pool. Reads alternate between a prepared and a plain
// query, and each thread updates the row whose id is its thread number. The pool must not open
// more connections than there are threads.
TEST_F(PoolTest, ConcurrentUseSharesConnections) {
    ASSERT_TRUE(db.pool().exec("INSERT INTO events (title) VALUES ('eins')"));
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                auto r = (i % 2) ? pool.queryRow("SELECT title FROM events WHERE id = ?", {int64_t{1}})
                                 : pool.queryRow("SELECT title FROM events");
                if (!r || *r->text(0) != "eins") ++failures;
                if (!pool.exec("UPDATE events SET termin = NOW() WHERE id = ?", {int64_t{t}})) ++failures;
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_GE(pool.openConnections(), 1u);
    EXPECT_LE(pool.openConnections(), 8u);
}

// The number of Error-level records, one per failed attempt.
size_t errorRecords(const Recorder& recorder) {
    const auto all = recorder.records();
    return std::count_if(all.begin(), all.end(),
                         [](const storagetest::Record& r) { return r.level == storage::SqlLevel::Error; });
}

// The server ends a pooled connection while it is idle (KILL, its idle
// timeout): the next statement runs on a new connection. A connection idle
// for over a second, and any connection a write is to use, is looked at
// before use, so nothing fails; a read on a connection used just before
// finds out by failing once and runs again.
TEST_F(PoolTest, KilledIdleConnectionIsReplaced) {
    struct Case {
        const char* name;
        std::chrono::milliseconds idle;
        bool write;
        size_t failedAttempts;
    };
    // A connection idle for over a second, and any connection that a write is to use, is checked
    // before use, so nothing fails. A read after 200 ms skips that check, fails once, and runs
    // again on a new connection.
    for (const Case& c : {Case{"read, long idle", std::chrono::milliseconds(1300), false, 0},
                          Case{"write, just used", std::chrono::milliseconds(200), true, 0},
                          Case{"read, just used", std::chrono::milliseconds(200), false, 1}}) {
        SCOPED_TRACE(c.name);
        // A new pool on each case, so its only connection is the one that gets killed.
        storage::Pool fresh{db.config(), recorder.hook()};
        const int64_t victim = connectionId(fresh);
        ASSERT_GT(victim, 0);
        ASSERT_TRUE(fresh.queryRow("SELECT ?", {int64_t{1}}));  // a cached statement on it
        // Cleared after the setup, so the counts below cover only what happens after the kill: one
        // new Connect and one Close of the dead connection.
        recorder.clear();
        ASSERT_TRUE(db.pool().exec("KILL CONNECTION " + std::to_string(victim)));
        // The server's goodbye reaches the idle socket a moment after KILL returns.
        std::this_thread::sleep_for(c.idle);

        if (c.write) {
            auto r = fresh.exec("DO ?", {int64_t{2}});
            ASSERT_TRUE(r.ok()) << r.error().text;
        } else {
            auto row = fresh.queryRow("SELECT ?", {int64_t{2}});
            ASSERT_TRUE(row.ok()) << row.error().text;
            EXPECT_EQ(*row->integer(0), 2);
        }
        EXPECT_EQ(errorRecords(recorder), c.failedAttempts);
        EXPECT_EQ(recorder.count("Connect"), 1u);
        EXPECT_EQ(recorder.count("Close"), 1u);
        EXPECT_NE(connectionId(fresh), victim);
        EXPECT_EQ(fresh.openConnections(), 1u);
    }
}

// A read that the server kills while it runs is run again on a fresh
// connection.
TEST_F(PoolTest, KilledRunningQueryIsRetried) {
    // The killer polls the process list every 25 ms, up to 200 times, for the running SLEEP query.
    // It skips its own connection, whose query text also matches the pattern. Once found, it kills
    // the sleeping connection. The read is then run again, which gives two Connect and two
    // StmtQueryContext records.
    std::thread killer([&] {
        for (int i = 0; i < 200; ++i) {
            auto id = db.pool().queryRow(
                "SELECT ID FROM information_schema.PROCESSLIST WHERE INFO LIKE 'SELECT SLEEP(%' AND "
                "ID <> CONNECTION_ID()");
            if (id) {
                auto killed = db.pool().exec("KILL CONNECTION " + std::to_string(*id->integer(0)));
                EXPECT_TRUE(killed.ok()) << killed.error().text;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        ADD_FAILURE() << "the sleeping query never showed up";
    });
    auto row = pool.queryRow("SELECT SLEEP(?), 'fertig'", {std::string("0.5")});
    killer.join();
    ASSERT_TRUE(row.ok()) << row.error().text;
    EXPECT_EQ(*row->text(1), "fertig");
    EXPECT_EQ(recorder.count("Connect"), 2u);
    EXPECT_EQ(recorder.count("StmtQueryContext"), 2u);
}

// ---------------------------------------------------------------- restarts
// These tests stop and start a MariaDB server of their own, so other test
// programs using the shared server are not disturbed.

using testsupport::freePort;

// Whether a process still runs (one that ended but is not yet reaped does not).
bool alive(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string id, name, state;
    // The third field of /proc/<pid>/stat is the process state, and "Z" marks a process that has
    // ended but is not yet reaped.
    return in >> id >> name >> state && state != "Z";
}

class OwnServerTest : public ::testing::Test {
protected:
    // One server serves every test of this suite. mkdtemp creates a unique data folder, and
    // freePort picks the port the script starts the server on.
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/velund-storage-restart-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        datadir_ = tmpl;
        port_ = freePort();
        ASSERT_EQ(script("start"), 0);
    }
    static void TearDownTestSuite() {
        script("stop");
        std::filesystem::remove_all(datadir_);
    }

    static int script(const std::string& command) {
        std::string cmd = std::string(VELUND_SOURCE_DIR) + "/scripts/mariadb.sh " + command + " " + datadir_;
        // The script gets the command and the data folder, plus the port for every command except
        // "stop". The result is std::system's status, which the tests expect to be 0.
        if (command != "stop") cmd += " " + std::to_string(port_);
        return std::system(cmd.c_str());
    }

    static storage::Config config() {
        storage::Config c;
        c.host = "127.0.0.1";
        c.port = port_;
        c.user = "velund";
        c.password = "velund";
        // Needed because the setup of LostWriteIsNotRepeated sends two statements in a single
        // exec.
        c.multiStatements = true;
        return c;
    }

    static pid_t serverPid() {
        // The server's pid file in the data folder. The result is 0 when the file cannot be read.
        std::ifstream in(datadir_ + "/mariadbd.pid");
        pid_t pid = 0;
        in >> pid;
        return pid;
    }

    static inline std::string datadir_;
    static inline unsigned port_ = 0;
    Recorder recorder;
};

TEST_F(OwnServerTest, QueriesSucceedAfterRestart) {
    storage::Pool pool(config(), recorder.hook());
    ASSERT_TRUE(pool.exec("CREATE DATABASE IF NOT EXISTS neustart"));
    ASSERT_TRUE(pool.queryRow("SELECT ?", {int64_t{1}}));

    ASSERT_EQ(script("restart"), 0);
    // After a restart, both the plain and the prepared query succeed, still on a single
    // connection.
    for (const char* sql : {"SELECT 1", "SELECT ? + 1"}) {
        auto row =
            std::string(sql).find('?') != std::string::npos ? pool.queryRow(sql, {int64_t{1}}) : pool.queryRow(sql);
        ASSERT_TRUE(row.ok()) << sql << ": " << row.error().text;
    }
    EXPECT_EQ(pool.openConnections(), 1u);

    // While the server is down, statements fail at once instead of waiting.
    ASSERT_EQ(script("stop"), 0);
    auto down = pool.queryRow("SELECT 1");
    ASSERT_FALSE(down.ok());
    // Client error 2002 is reported at once, and the pool keeps no connection to the stopped
    // server.
    EXPECT_EQ(down.error().text.rfind("Error 2002 (HY000): ", 0), 0u) << down.error().text;
    EXPECT_EQ(pool.openConnections(), 0u);

    ASSERT_EQ(script("start"), 0);
    // After a new start, a prepared query works again on the same pool.
    auto up = pool.queryRow("SELECT ?", {std::string("wieder da")});
    ASSERT_TRUE(up.ok()) << up.error().text;
    EXPECT_EQ(*up->text(0), "wieder da");
}

// A write whose connection is lost while it runs may have taken effect:
// it is reported, never sent a second time.
TEST_F(OwnServerTest, LostWriteIsNotRepeated) {
    storage::Pool pool(config(), recorder.hook());
    // The watcher has no hook, so its polling queries do not show up among the records.
    storage::Pool watcher(config());
    ASSERT_TRUE(
        pool.exec("CREATE DATABASE IF NOT EXISTS neustart; "
                  "CREATE TABLE IF NOT EXISTS neustart.t (id INT AUTO_INCREMENT PRIMARY KEY, x INT)"));
    const pid_t server = serverPid();
    ASSERT_GT(server, 0);

    // Once the insert shows up in the process list, the whole server is killed. The insert sleeps
    // five seconds, so it is still running at that moment.
    std::thread killer([&] {
        for (int i = 0; i < 200; ++i) {
            auto id = watcher.queryRow(
                "SELECT ID FROM information_schema.PROCESSLIST WHERE INFO LIKE 'INSERT INTO neustart.t%'");
            if (id) {
                ::kill(server, SIGKILL);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        ADD_FAILURE() << "the insert never showed up";
    });
    recorder.clear();
    auto r = pool.exec("INSERT INTO neustart.t (x) SELECT SLEEP(?)", {int64_t{5}});
    killer.join();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text.rfind("Error 2013 (HY000): ", 0), 0u) << r.error().text;
    // The write fails with client error 2013, and no reconnect follows: the Connect count is zero,
    // and the insert was executed once.
    EXPECT_EQ(recorder.count("Connect"), 0u) << "no second attempt";
    EXPECT_EQ(recorder.count("StmtExecContext"), 1u);

    while (alive(server)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The test waits until the old server process is gone before starting again. A row count of 0
    // then shows that the killed insert left no row.
    ASSERT_EQ(script("start"), 0);
    auto n = pool.queryRow("SELECT COUNT(*) FROM neustart.t");
    ASSERT_TRUE(n.ok()) << n.error().text;
    EXPECT_EQ(*n->integer(0), 0);
}

}  // namespace
