/*
 * Tests how SQL log records become application log lines. CapturedLog points a logging::Logger at
 * a temporary file and reads the file back as lines. truncateArg is checked on its own.
 * SqlLogAdapter is fed hand-made records to show which messages are dropped, how levels map to
 * INFO or ERROR, and when arguments are withheld. A pool built with sqlLogHook around the adapter
 * then shows which lines real statements produce, in what order, and that the bookkeeping fields
 * never appear.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <sstream>

#include "storage/schema.h"
#include "storage/sql_log.h"
#include "support/testdb.h"

namespace {

using storage::Arg;
using storage::SqlLevel;

// A logger writing into a temporary file whose lines the test reads back.
class CapturedLog {
public:
    // file_ is declared before logger_, so the file exists before the logger takes its descriptor.
    CapturedLog() : file_(std::tmpfile()), logger_(fileno(file_), logging::Level::Debug) {}
    ~CapturedLog() { std::fclose(file_); }

    logging::Logger* logger() { return &logger_; }

    std::vector<std::string> lines() {
        // pread reads from a fixed offset and leaves the descriptor's position alone, so the
        // logger keeps appending where it was.
        std::fflush(file_);
        std::string all;
        char buf[4096];
        ssize_t n;
        off_t at = 0;
        // Reads until pread returns 0 at end of file. The offset advances by each chunk of up to
        // 4096 bytes.
        while ((n = ::pread(fileno(file_), buf, sizeof buf, at)) > 0) {
            all.append(buf, n);
            at += n;
        }
        std::vector<std::string> out;
        std::istringstream in(all);
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

private:
    std::FILE* file_;
    logging::Logger logger_;
};

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

TEST(TruncateArg, CutsAfter64Bytes) {
    struct Case {
        size_t length;
        std::string note;
    } cases[] = {{0, ""},
                 {64, ""},
                 {65, " (1 bytes truncated)"},
                 {100, " (36 bytes truncated)"},
                 {1000, " (936 bytes truncated)"}};
    for (const Case& c : cases) {
        const std::string text(c.length, 'a');
        EXPECT_EQ(storage::truncateArg(text), text.substr(0, 64) + c.note) << c.length << " bytes";
    }
}

TEST(SqlLogAdapter, FiltersRecords) {
    const storage::SqlData data = {{"time", logging::TimeValue{velund::CivilTime{2026, 4, 24, 18, 31}}},
                                   {"duration", "1.2ms"},
                                   {"conn_id", int64_t{4}},
                                   {"stmt_id", int64_t{9}},
                                   {"query", "SELECT is_admin FROM users WHERE id = ?"},
                                   {"args", logging::List{int64_t{3}, std::string(100, 'b'), "<nil>"}}};
    auto withQuery = [&](std::string query) {
        storage::SqlData d = data;
        // Index 4 is the "query" entry, so this depends on the order of the entries in data.
        d[4].second = logging::Value(std::move(query));
        return d;
    };
    auto withError = [&] {
        storage::SqlData d = data;
        d.emplace_back("error", "Error 1062 (23000): Duplicate entry");
        return d;
    };
    // The list is printed in brackets with spaces between items, and the 100 b's shrink to 64 plus
    // the note. The value contains spaces, so the whole field is quoted.
    const std::string args = "args=\"[3 " + std::string(64, 'b') + " (36 bytes truncated) <nil>]\"";

    struct Case {
        const char* what;
        SqlLevel level;
        std::string msg;
        storage::SqlData data;
        std::string line;  // after "msg=", empty when nothing is written
    } cases[] = {
        {"query with args", SqlLevel::Info, "StmtQueryContext", data,
         "StmtQueryContext query=\"SELECT is_admin FROM users WHERE id = ?\" " + args},
        {"debug becomes info", SqlLevel::Debug, "Connect", {{"conn_id", int64_t{1}}, {"duration", "1ms"}}, "Connect"},
        {"trace becomes info", SqlLevel::Trace, "Close", {{"conn_id", int64_t{1}}}, "Close"},
        {"failure", SqlLevel::Error, "StmtExecContext", withError(),
         "StmtExecContext query=\"SELECT is_admin FROM users WHERE id = ?\" " + args +
             " error=\"Error 1062 (23000): Duplicate entry\""},
        {"session id", SqlLevel::Info, "StmtQueryContext",
         withQuery("SELECT user_id FROM sessions WHERE session_id = ? AND expires_at > ?"),
         "StmtQueryContext query=\"SELECT user_id FROM sessions WHERE session_id = ? AND expires_at > ?\""},
        {"one-time code", SqlLevel::Error, "StmtExecContext", withQuery("UPDATE users SET otp_code = ? WHERE id = ?"),
         "StmtExecContext query=\"UPDATE users SET otp_code = ? WHERE id = ?\""},
        {"prepare", SqlLevel::Debug, "PrepareContext", data, ""},
        {"failed prepare", SqlLevel::Error, "PrepareContext", withError(), ""},
        {"statement close", SqlLevel::Debug, "StmtClose", data, ""},
    };
    for (const Case& c : cases) {
        CapturedLog log;
        storage::SqlLogAdapter{log.logger()}.Log(c.level, c.msg, c.data);
        const auto lines = log.lines();
        if (c.line.empty()) {
            EXPECT_TRUE(lines.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(lines.size(), 1u) << c.what;
        const std::string& line = lines[0];
        // Only SqlLevel::Error maps to ERROR; every other level is expected as INFO.
        const std::string level = c.level == SqlLevel::Error ? "level=ERROR" : "level=INFO";
        EXPECT_TRUE(contains(line, " " + level + " source=sql_log.cpp:")) << c.what << ": " << line;
        const size_t msg = line.find(" msg=");
        ASSERT_NE(msg, std::string::npos) << c.what << ": " << line;
        // msg + 5 skips the five characters of " msg=", leaving the message and its fields.
        EXPECT_EQ(line.substr(msg + 5), c.line) << c.what;
    }
}

// The records of a real pool, as they reach the application log.
class SqlLogPoolTest : public ::testing::Test {
protected:
    testsupport::TestDatabase db;
    CapturedLog log;
    // Declared after db and log, so the pool is built once the configuration and the logger it
    // writes to both exist.
    storage::Pool pool{db.config(), storage::sqlLogHook(storage::SqlLogAdapter{log.logger()})};

    // Returns the single line containing part, and marks a failure if part appears twice or not at
    // all.
    std::string only(const std::vector<std::string>& lines, const std::string& part) {
        std::string found;
        for (const auto& l : lines)
            if (contains(l, part)) {
                EXPECT_TRUE(found.empty()) << "twice: " << part;
                found = l;
            }
        EXPECT_FALSE(found.empty()) << "missing: " << part;
        return found;
    }
};

TEST_F(SqlLogPoolTest, StatementsAppearOnceWithoutBookkeeping) {
    const std::string title(100, 't');
    ASSERT_TRUE(pool.exec("INSERT INTO events (title) VALUES (?)", {title}));
    ASSERT_TRUE(pool.exec("INSERT INTO events (title) VALUES (?)", {std::string("kurz")}));
    ASSERT_TRUE(pool.exec("INSERT INTO sessions (session_id, user_id, expires_at) VALUES (?, ?, ?)",
                          {std::string(64, 'f'), int64_t{3}, std::string("2026-04-24 19:31")}));
    ASSERT_FALSE(pool.exec("INSERT INTO events (title) VALUES (?) OOPS", {std::string("kaputt")}));

    const auto lines = log.lines();
    // The statement with OOPS fails to prepare and leaves no line, so four lines remain: Connect
    // and three executions.
    ASSERT_EQ(lines.size(), 4u) << "Connect and three executions; no PrepareContext";
    EXPECT_TRUE(contains(lines[0], " level=INFO ") && contains(lines[0], " msg=Connect")) << lines[0];
    // The Connect line ends at its message, with no fields after it.
    EXPECT_EQ(lines[0].substr(lines[0].find(" msg=")), " msg=Connect");
    for (const auto& l : lines) {
        for (const char* key : {"conn_id", "stmt_id", "duration", "PrepareContext", "StmtClose"})
            EXPECT_FALSE(contains(l, key)) << key << " in " << l;
        EXPECT_FALSE(contains(l, std::string(64, 'f'))) << "session id in the log: " << l;
    }
    // The 100-character title is cut to 64 't's plus the note for the remaining 36.
    EXPECT_TRUE(contains(lines[1], "msg=StmtExecContext query=\"INSERT INTO events (title) VALUES (?)\" args=\"[" +
                                       std::string(64, 't') + " (36 bytes truncated)]\""))
        << lines[1];
    // A single argument without spaces is written unquoted.
    EXPECT_TRUE(contains(lines[2], "args=[kurz]")) << lines[2];
    EXPECT_TRUE(contains(lines[3],
                         "msg=StmtExecContext query=\"INSERT INTO sessions (session_id, user_id, "
                         "expires_at) VALUES (?, ?, ?)\""))
        << lines[3];
    // The sessions insert carries a session id, so its arguments are withheld entirely.
    EXPECT_FALSE(contains(lines[3], "args=")) << lines[3];
}

TEST_F(SqlLogPoolTest, MultiLineSchemaIsOneQuotedLine) {
    ASSERT_FALSE(storage::createSchema(pool));
    const auto lines = log.lines();
    // The four tables' statement, then the calendar's own.
    ASSERT_EQ(lines.size(), 3u);
    const std::string& line = only(lines, "query=\"CREATE TABLE IF NOT EXISTS users (");
    EXPECT_TRUE(contains(line, " level=INFO ") && contains(line, "msg=ExecContext")) << line;
    const std::string& calendar =
        only(lines, "CREATE TABLE IF NOT EXISTS calendar_feeds (\\n\\tuser_id INT PRIMARY KEY,");
    EXPECT_TRUE(contains(calendar, "msg=ExecContext")) << calendar;
    EXPECT_FALSE(contains(calendar, "args=")) << calendar;
    EXPECT_TRUE(contains(line, "query=\"CREATE TABLE IF NOT EXISTS users (\\n\\tid INT AUTO_INCREMENT PRIMARY KEY,"))
        << line;
    // SQL comments inside the statement are kept in the logged query.
    EXPECT_TRUE(contains(line, "-- REGEL 2: Echte E-Mails dürfen nur einmal vorkommen\\n")) << line;
    EXPECT_FALSE(contains(line, "args=")) << line;
}

TEST_F(SqlLogPoolTest, FailuresAreErrors) {
    ASSERT_FALSE(pool.query("SELECT * FROM nirgends"));
    ASSERT_TRUE(pool.exec("INSERT INTO users (name, email) VALUES ('Anna', 'Default')"));
    ASSERT_FALSE(
        pool.exec("INSERT INTO users (name, email) VALUES (?, ?)", {std::string("Anna"), std::string("Default")}));
    // A statement the server cannot prepare leaves no entry: its caller logs the error.
    ASSERT_FALSE(pool.query("SELEC ?", {int64_t{1}}));

    const auto lines = log.lines();
    // The lines are Connect, the failed text-protocol query (ERROR), the first insert (INFO), and
    // the failed prepared insert (ERROR, with its arguments). The failed prepare adds no line.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_TRUE(contains(lines[1], " level=ERROR ") && contains(lines[1], "msg=QueryContext") &&
                contains(lines[1], "error=\"Error 1146 (42S02): Table "))
        << lines[1];
    EXPECT_TRUE(contains(lines[2], " level=INFO ") && contains(lines[2], "msg=ExecContext")) << lines[2];
    EXPECT_TRUE(contains(lines[3], " level=ERROR ") && contains(lines[3], "msg=StmtExecContext") &&
                contains(lines[3], "args=\"[Anna Default]\"") &&
                contains(lines[3], "error=\"Error 1062 (23000): Duplicate entry 'Anna' for key 'idx_unique_name'\""))
        << lines[3];
}

}  // namespace
