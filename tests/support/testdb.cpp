/*
 * Gives each test suite its own MariaDB database on the server named by the TEST_DB_* variables.
 * The constructor drops any leftover database of the same name, creates a new one and loads the
 * schema over an unlogged pool. It then opens the logged pool the tests use. clear() truncates the
 * tables between tests, and snapshot() renders their rows as text so a test can compare the state
 * before and after.
 */
#include "support/testdb.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>

#include "storage/schema.h"
#include "storage/sql_log.h"

namespace testsupport {

namespace {

std::string env(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    // An empty variable counts as unset and also gets the fallback.
    return v && *v ? v : fallback;
}

// Together with the process id, the counter gives each database in a process its own name, e.g.
// "velund_test_4711_0", then "velund_test_4711_1".
std::atomic<unsigned> databaseCounter{0};

// Runs one statement on a short-lived connection without a database.
void onServer(const std::string& sql) {
    storage::Pool admin(serverConfig());
    // Each call opens its own pool; a failed statement throws with the SQL and the server's
    // message.
    if (auto r = admin.exec(sql); !r) throw std::runtime_error(sql + ": " + r.error().text);
}

}  // namespace

storage::Config serverConfig() {
    const char* port = std::getenv("TEST_DB_PORT");
    if (!port || !*port)
        throw std::runtime_error(
            "TEST_DB_PORT is not set: start a server with scripts/mariadb.sh and export "
            "TEST_DB_HOST, TEST_DB_PORT, TEST_DB_USER and TEST_DB_PASSWORD");
    storage::Config c;
    c.host = env("TEST_DB_HOST", "127.0.0.1");
    c.port = static_cast<unsigned>(std::stoul(port));
    c.user = env("TEST_DB_USER", "velund");
    c.password = env("TEST_DB_PASSWORD", "velund");
    // Several statements per call are enabled, which lets clear() truncate all tables in one exec.
    c.multiStatements = true;
    return c;
}

TestDatabase::TestDatabase()
    : name_("velund_test_" + std::to_string(::getpid()) + "_" + std::to_string(databaseCounter++)) {
    // A database left behind by an earlier run with the same process id
    // would carry its rows into this one.
    onServer("DROP DATABASE IF EXISTS `" + name_ + "`");
    onServer("CREATE DATABASE `" + name_ + "`");
    {
        // The schema goes through a pool without the SQL log hook, so its statements stay out of
        // the test log.
        storage::Pool quiet(config());
        if (auto err = storage::createSchema(quiet)) throw std::runtime_error("schema of " + name_ + ": " + err->text);
    }
    // The tests' statements are logged like in the server, to whatever the
    // process's logger is at the time.
    pool_ = std::make_unique<storage::Pool>(config(), storage::sqlLogHook(storage::SqlLogAdapter{}));
}

TestDatabase::~TestDatabase() {
    // The tests' pool is released before the database is dropped.
    pool_.reset();
    try {
        onServer("DROP DATABASE IF EXISTS `" + name_ + "`");
    } catch (const std::exception&) {
        // A test that stopped the server leaves the database behind; the
        // next run with this name drops it first.
    }
}

storage::Config TestDatabase::config() const {
    storage::Config c = serverConfig();
    c.database = name_;
    return c;
}

std::string TestDatabase::dsn() const {
    const storage::Config c = config();
    return c.user + ":" + c.password + "@tcp(" + c.host + ":" + std::to_string(c.port) + ")/" + c.database +
           "?parseTime=true&multiStatements=true";
}

void TestDatabase::clear() {
    auto r = pool_->exec(
        "TRUNCATE TABLE users; TRUNCATE TABLE events; TRUNCATE TABLE registrations; "
        "TRUNCATE TABLE sessions; TRUNCATE TABLE calendar_feeds; "
        "TRUNCATE TABLE calendar_versions; TRUNCATE TABLE reminders");
    if (!r) throw std::runtime_error("clear " + name_ + ": " + r.error().text);
}

std::string TestDatabase::snapshot() {
    std::string out;
    for (const char* sql :
         {"SELECT id, name, email, IFNULL(is_admin, 'NULL'), IFNULL(otp_code, ''), IFNULL(otp_expiry, '') FROM users "
          "ORDER BY id",
          "SELECT id, IFNULL(termin, ''), IFNULL(title, '') FROM events ORDER BY id",
          "SELECT event_id, user_id, IFNULL(status, '') FROM registrations ORDER BY event_id, user_id",
          "SELECT session_id, user_id, expires_at FROM sessions ORDER BY session_id",
          "SELECT user_id, feed_secret FROM calendar_feeds ORDER BY user_id",
          "SELECT event_id, sent_at FROM reminders ORDER BY event_id"}) {
        auto rows = pool_->query(sql);
        // A failed query is recorded as a test failure and its table is skipped, so the rest of
        // the snapshot can still be compared.
        EXPECT_TRUE(rows.ok()) << sql;
        if (!rows) continue;
        for (const auto& row : rows->rows) {
            // A value that cannot be read as text shows as "?"; each field ends with "|", each row
            // with a newline and each table with "--".
            for (size_t i = 0; i < row.size(); ++i) out += (row.text(i).ok() ? *row.text(i) : "?") + "|";
            out += "\n";
        }
        out += "--\n";
    }
    return out;
}

}  // namespace testsupport
