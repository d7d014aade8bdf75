/*
 * Tests how storage::Row converts cells, and how the pool's query, queryRow and exec behave
 * against a fresh test database. The first test builds a Row by hand to pin down the conversion
 * results and their exact error texts. The other tests run SQL through db.pool(). They check that
 * the text and prepared paths read identical values and that long values and many rows arrive
 * whole. Errors must start with the server's number and state. Multi-statement strings yield the
 * first error or the first result set and still leave one open connection.
 */
#include <gtest/gtest.h>

#include "support/testdb.h"

namespace {

using storage::Arg;
using velund::CivilTime;

TEST(RowScan, ConversionRules) {
    // The Row receives the column names through a shared pointer, so its error texts can quote a
    // column's name next to its index.
    auto names = std::make_shared<const std::vector<std::string>>(
        std::vector<std::string>{"title", "n", "digits", "flag", "termin", "word"});
    // Text and integer are set independently, so the Int cell below carries both "42" and 42,
    // while the Text cells carry only text.
    auto cell = [](storage::Cell::Kind kind, std::string text = {}, int64_t i = 0) {
        storage::Cell c;
        c.kind = kind;
        c.text = std::move(text);
        c.integer = i;
        return c;
    };
    storage::Cell termin;
    termin.kind = storage::Cell::Kind::DateTime;
    termin.time = CivilTime{2026, 5, 1, 18, 0, 0};
    using K = storage::Cell::Kind;
    storage::Row row(
        {cell(K::Null), cell(K::Int, "42", 42), cell(K::Text, "-17"), cell(K::Text, "1"), termin, cell(K::Text, "abc")},
        names);

    // A NULL cell refuses every conversion. The message names both the index and the column, for
    // example index 0 with "title".
    EXPECT_EQ(row.text(0).error().text,
              "sql: Scan error on column index 0, name \"title\": converting NULL to string is unsupported");
    EXPECT_EQ(row.integer(0).error().text,
              "sql: Scan error on column index 0, name \"title\": converting NULL to int64 is unsupported");
    EXPECT_FALSE(row.boolean(0).ok());
    EXPECT_FALSE(row.time(0).ok());

    EXPECT_EQ(*row.text(1), "42");
    EXPECT_EQ(*row.integer(1), 42);
    // An Int cell of 42 reads as true, so a nonzero integer counts as true here.
    EXPECT_EQ(*row.boolean(1), true);
    EXPECT_EQ(*row.integer(2), -17);
    EXPECT_EQ(*row.boolean(3), true);
    // A DateTime cell renders as text in the form 2026-05-01T18:00:00Z, with a T separator and a Z
    // suffix.
    EXPECT_EQ(*row.text(4), "2026-05-01T18:00:00Z");
    EXPECT_EQ(*row.time(4), (CivilTime{2026, 5, 1, 18, 0, 0}));
    EXPECT_FALSE(row.integer(4).ok());
    // Text that does not parse as a number gives the "invalid syntax" form of the error, with the
    // offending text in quotes.
    EXPECT_EQ(row.integer(5).error().text,
              "sql: Scan error on column index 5, name \"word\": converting \"abc\" to int64: invalid syntax");
    EXPECT_FALSE(row.boolean(5).ok());
    // Index 6 is one past the six cells, so the call must return an error instead of reading out
    // of range.
    EXPECT_FALSE(row.text(6).ok()) << "column beyond the row";
}

class RowsTest : public ::testing::Test {
protected:
    testsupport::TestDatabase db;
};

// Statements without arguments travel as text, with arguments as prepared
// statements in the binary protocol; both must read the same values.
TEST_F(RowsTest, TextAndPreparedReadTheSameValues) {
    // Title is left NULL so that both protocols must report a NULL column the same way.
    ASSERT_TRUE(db.pool().exec("INSERT INTO events (termin, title) VALUES ('2026-05-01 18:00:00', NULL)"));
    ASSERT_TRUE(
        db.pool().exec("INSERT INTO users (name, email, is_admin, otp_expiry) VALUES ('Jürgen Größ', 'Default', TRUE, "
                       "'2026-04-24 19:31')"));

    // The two queries differ only in the WHERE clause with a placeholder, which sends the second
    // one down the prepared path. Each table holds one row, so the cross join yields exactly one
    // row.
    struct Case {
        const char* what;
        std::string sql;
        std::vector<Arg> args;
    } cases[] = {
        {"text protocol",
         "SELECT e.termin, e.title, u.id, u.is_admin, u.name, u.otp_expiry, 2.5, u.otp_code, DATE(e.termin) "
         "FROM events e, users u",
         {}},
        {"prepared",
         "SELECT e.termin, e.title, u.id, u.is_admin, u.name, u.otp_expiry, 2.5, u.otp_code, DATE(e.termin) "
         "FROM events e, users u WHERE u.email = ?",
         {std::string("Default")}},
    };
    for (const Case& c : cases) {
        auto rows = db.pool().query(c.sql, c.args);
        ASSERT_TRUE(rows.ok()) << c.what << ": " << rows.error().text;
        ASSERT_EQ(rows->rows.size(), 1u) << c.what;
        const storage::Row& r = rows->rows[0];
        EXPECT_EQ(rows->columns[1], "title") << c.what;

        EXPECT_EQ(r.cell(0).kind, storage::Cell::Kind::DateTime) << c.what;
        EXPECT_EQ(*r.time(0), (CivilTime{2026, 5, 1, 18, 0, 0})) << c.what;
        EXPECT_EQ(*r.text(0), "2026-05-01T18:00:00Z") << c.what;
        EXPECT_EQ(r.text(1).error().text,
                  "sql: Scan error on column index 1, name \"title\": converting NULL to string is unsupported")
            << c.what;
        EXPECT_EQ(*r.integer(2), 1) << c.what;
        EXPECT_EQ(*r.text(2), "1") << c.what;
        // The is_admin column, inserted as TRUE, comes back as an Int cell in both protocols, and
        // boolean() turns it into true.
        EXPECT_EQ(r.cell(3).kind, storage::Cell::Kind::Int) << c.what;
        EXPECT_EQ(*r.boolean(3), true) << c.what;
        EXPECT_EQ(*r.text(4), "Jürgen Größ") << c.what;
        EXPECT_EQ(*r.text(5), "2026-04-24T19:31:00Z") << c.what;
        EXPECT_EQ(r.cell(6).kind, storage::Cell::Kind::Real) << c.what;
        EXPECT_EQ(*r.text(6), "2.5") << c.what;
        // otp_code was not set by the insert, so it is NULL.
        EXPECT_TRUE(r.isNull(7)) << c.what;
        // DATE() drops the time of day, so the result renders with midnight: 2026-05-01 becomes
        // 2026-05-01T00:00:00Z.
        EXPECT_EQ(*r.text(8), "2026-05-01T00:00:00Z") << c.what;
    }
}

TEST_F(RowsTest, QueryRowWithoutRowIsNoRows) {
    // One case uses no arguments and the other uses one, so the empty-result path is checked for
    // both protocols. The users table is empty, so both must return kNoRows rather than an empty
    // success.
    for (const std::vector<Arg>& args : {std::vector<Arg>{}, std::vector<Arg>{int64_t{5}}}) {
        auto row =
            db.pool().queryRow(args.empty() ? "SELECT id FROM users" : "SELECT id FROM users WHERE id = ?", args);
        ASSERT_FALSE(row.ok()) << args.size() << " arguments";
        EXPECT_EQ(row.error().text, storage::kNoRows) << args.size() << " arguments";
    }
}

TEST_F(RowsTest, LongValuesAndManyRowsArriveWhole) {
    // Longer than any first guess of a column buffer.
    std::string big(100000, 'x');
    // Distinct first and last bytes make a value that lost or moved its ends fail the comparison.
    big[0] = 'a';
    big.back() = 'z';
    auto row = db.pool().queryRow("SELECT ?, CONCAT(?, REPEAT('y', 70000))", {big, std::string("ä")});
    ASSERT_TRUE(row.ok()) << row.error().text;
    EXPECT_EQ(*row->text(0), big);
    // 70002 bytes: "ä" is two bytes in UTF-8, followed by 70000 copies of 'y'.
    EXPECT_EQ(row->text(1)->size(), 70002u);

    // The placeholder sends the 2000 rows through the prepared path; the last row must hold 2000.
    auto rows = db.pool().query("SELECT seq FROM seq_1_to_2000 WHERE seq > ?", {int64_t{0}});
    ASSERT_TRUE(rows.ok()) << rows.error().text;
    ASSERT_EQ(rows->rows.size(), 2000u);
    EXPECT_EQ(*rows->rows.back().integer(0), 2000);
}

TEST_F(RowsTest, ArgumentsKeepTheirKinds) {
    // std::monostate binds NULL, so "? IS NULL" yields 1. -9000000000 does not fit in 32 bits. The
    // quotes must come back unchanged, and the empty string must stay empty rather than turn into
    // NULL.
    auto row =
        db.pool().queryRow("SELECT ? IS NULL, ?, ?, CONCAT(?, '')",
                           {std::monostate{}, int64_t{-9000000000}, std::string("O'Reilly \"x\""), std::string("")});
    ASSERT_TRUE(row.ok()) << row.error().text;
    EXPECT_EQ(*row->integer(0), 1);
    EXPECT_EQ(*row->integer(1), -9000000000);
    EXPECT_EQ(*row->text(2), "O'Reilly \"x\"");
    EXPECT_EQ(*row->text(3), "");
}

TEST_F(RowsTest, ErrorsCarryNumberStateAndMessage) {
    struct Case {
        const char* what;
        std::string sql;
        std::vector<Arg> args;
        std::string prefix;
    } cases[] = {
        {"syntax, text", "SELEC 1", {}, "Error 1064 (42000): You have an error in your SQL syntax"},
        {"syntax, prepared", "SELEC ?", {int64_t{1}}, "Error 1064 (42000): You have an error in your SQL syntax"},
        {"unknown table", "SELECT * FROM nirgends WHERE id = ?", {int64_t{1}}, "Error 1146 (42S02): Table '"},
        {"argument count", "SELECT ?, ?", {int64_t{1}}, "sql: expected 2 arguments, got 1"},
    };
    for (const Case& c : cases) {
        auto r = db.pool().query(c.sql, c.args);
        ASSERT_FALSE(r.ok()) << c.what;
        // rfind(prefix, 0) == 0 tests "starts with", because the server's text goes on past the
        // prefix.
        EXPECT_EQ(r.error().text.rfind(c.prefix, 0), 0u) << c.what << ": " << r.error().text;
    }
    // None of these broke the connection.
    EXPECT_EQ(db.pool().openConnections(), 1u);
}

TEST_F(RowsTest, MultiStatementExecReportsTheFirstError) {
    // The second statement fails, so the first one stays in effect and the third never runs.
    auto r = db.pool().exec(
        "INSERT INTO events (title) VALUES ('eins'); INSERT INTO nirgends VALUES (1); "
        "INSERT INTO events (title) VALUES ('drei')");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text.rfind("Error 1146 (42S02): Table '", 0), 0u) << r.error().text;

    // The statements before the failing one took effect; the connection is
    // ready for the next statement.
    auto titles = db.pool().query("SELECT title FROM events");
    ASSERT_TRUE(titles.ok()) << titles.error().text;
    ASSERT_EQ(titles->rows.size(), 1u);
    EXPECT_EQ(*titles->rows[0].text(0), "eins");
    EXPECT_EQ(db.pool().openConnections(), 1u);
}

TEST_F(RowsTest, MultiStatementQueryReturnsTheFirstRows) {
    // SET produces no result set, so the rows come from "SELECT @x + 1", with 5 + 1 = 6. The
    // result of SELECT 99 is read and discarded.
    auto rows = db.pool().query("SET @x = 5; SELECT @x + 1 AS y; SELECT 99");
    ASSERT_TRUE(rows.ok()) << rows.error().text;
    ASSERT_EQ(rows->columns, std::vector<std::string>{"y"});
    ASSERT_EQ(rows->rows.size(), 1u);
    EXPECT_EQ(*rows->rows[0].integer(0), 6);
    // The later results were read off the connection.
    auto next = db.pool().queryRow("SELECT 1");
    ASSERT_TRUE(next.ok()) << next.error().text;
    EXPECT_EQ(db.pool().openConnections(), 1u);
}

TEST_F(RowsTest, ExecReportsInsertIdAndAffectedRows) {
    auto first = db.pool().exec("INSERT INTO events (title) VALUES (?)", {std::string("eins")});
    auto second = db.pool().exec("INSERT INTO events (title) VALUES ('zwei')");
    ASSERT_TRUE(first.ok()) << first.error().text;
    ASSERT_TRUE(second.ok()) << second.error().text;
    // The database starts empty, so the ids go 1 and then 2 across the prepared and text paths
    // alike.
    EXPECT_EQ(first->lastInsertId, 1u);
    EXPECT_EQ(second->lastInsertId, 2u);

    auto update = db.pool().exec("UPDATE events SET title = ? WHERE id > ?", {std::string("neu"), int64_t{0}});
    ASSERT_TRUE(update.ok()) << update.error().text;
    // Both rows have id > 0, so two rows are affected. The DELETE below matches none and reports
    // 0.
    EXPECT_EQ(update->rowsAffected, 2u);
    auto none = db.pool().exec("DELETE FROM events WHERE id = ?", {int64_t{99}});
    ASSERT_TRUE(none.ok()) << none.error().text;
    EXPECT_EQ(none->rowsAffected, 0u);
}

}  // namespace
