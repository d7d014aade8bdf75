/*
 * Checks the schema the test database starts with. Running createSchema a second time must change
 * neither the table layout nor the stored data. The indexes and the column defaults must match the
 * listed set. The users keys must let any number of users share the address 'Default' while real
 * addresses and names stay unique. The fixture's layout() collects SHOW CREATE TABLE text for
 * comparison, and addUser() turns an insert's outcome into a MaybeError.
 */
#include <gtest/gtest.h>

#include "storage/schema.h"
#include "support/testdb.h"

namespace {

using storage::Arg;

class SchemaTest : public ::testing::Test {
protected:
    testsupport::TestDatabase db;

    // SHOW CREATE TABLE of every table, to compare layouts.
    std::string layout() {
        std::string all;
        // Only these four tables go into the compared layout text.
        for (const char* table : {"users", "events", "registrations", "sessions"}) {
            auto row = db.pool().queryRow(std::string("SHOW CREATE TABLE ") + table);
            EXPECT_TRUE(row.ok()) << table << ": " << row.error().text;
            // Column 1 of SHOW CREATE TABLE holds the statement. When the query fails, nothing is
            // appended and the EXPECT above has already reported the failure.
            if (row) all += *row->text(1) + "\n";
        }
        return all;
    }

    // Returns std::nullopt on success, so ASSERT_FALSE(addUser(...)) expects the insert to work
    // and ASSERT_TRUE expects it to be rejected.
    storage::MaybeError addUser(const std::string& name, const std::string& email) {
        auto r = db.pool().exec("INSERT INTO users (name, email) VALUES (?, ?)", {name, email});
        if (!r) return r.error();
        return std::nullopt;
    }
};

TEST_F(SchemaTest, SecondRunChangesNothing) {
    ASSERT_TRUE(addUser("Anna", "anna@example.org") == std::nullopt);
    const std::string before = layout();
    // The server writes a PERSISTENT column as STORED.
    ASSERT_NE(before.find("GENERATED ALWAYS AS (if(`email` = 'Default',NULL,`email`)) STORED"), std::string::npos)
        << before;

    // The second run must be a no-op: the layout text is identical and the one user inserted above
    // is still there.
    auto err = storage::createSchema(db.pool());
    ASSERT_FALSE(err) << err->text;
    EXPECT_EQ(layout(), before);
    auto count = db.pool().queryRow("SELECT COUNT(*) FROM users");
    ASSERT_TRUE(count.ok()) << count.error().text;
    EXPECT_EQ(*count->integer(0), 1);
}

TEST_F(SchemaTest, TablesHaveTheirKeysAndDefaults) {
    // GROUP_CONCAT ordered by SEQ_IN_INDEX lists the columns of a composite key in key order, for
    // example "event_id,user_id".
    auto keys = db.pool().query(
        "SELECT TABLE_NAME, INDEX_NAME, NON_UNIQUE, GROUP_CONCAT(COLUMN_NAME ORDER BY SEQ_IN_INDEX) "
        "FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = ? "
        "GROUP BY TABLE_NAME, INDEX_NAME, NON_UNIQUE ORDER BY TABLE_NAME, INDEX_NAME",
        {db.name()});
    ASSERT_TRUE(keys.ok()) << keys.error().text;
    std::vector<std::string> got;
    for (const auto& r : keys->rows)
        got.push_back(*r.text(0) + "." + *r.text(1) + (*r.integer(2) ? " " : " unique ") + *r.text(3));
    const std::vector<std::string> want = {
        "calendar_feeds.idx_feed_secret unique feed_secret",
        "calendar_feeds.PRIMARY unique user_id",
        "calendar_versions.PRIMARY unique event_id",
        "events.PRIMARY unique id",
        "registrations.PRIMARY unique event_id,user_id",
        "reminders.PRIMARY unique event_id",
        "sessions.expires_at expires_at",
        "sessions.PRIMARY unique session_id",
        "users.idx_unique_name unique name",
        "users.idx_unique_real_email unique email_filtered",
        "users.PRIMARY unique id",
    };
    EXPECT_EQ(got, want);

    ASSERT_FALSE(addUser("Anna", "anna@example.org"));
    auto user = db.pool().queryRow("SELECT is_admin, otp_code FROM users WHERE name = ?", {std::string("Anna")});
    ASSERT_TRUE(user.ok()) << user.error().text;
    // Defaults for a plain insert: is_admin is false, otp_code is NULL, and a new registration
    // gets status 'offen'.
    EXPECT_EQ(*user->boolean(0), false);
    EXPECT_TRUE(user->isNull(1));

    ASSERT_TRUE(
        db.pool().exec("INSERT INTO registrations (event_id, user_id) VALUES (?, ?)", {int64_t{1}, int64_t{1}}));
    auto status = db.pool().queryRow("SELECT status FROM registrations");
    ASSERT_TRUE(status.ok()) << status.error().text;
    EXPECT_EQ(*status->text(0), "offen");
}

TEST_F(SchemaTest, DefaultAddressMayRepeatRealAddressesAndNamesMayNot) {
    // Both 'Default' users get a NULL email_filtered, and the unique key accepts repeated NULLs.
    ASSERT_FALSE(addUser("Anna", "Default"));
    ASSERT_FALSE(addUser("Bernd", "Default"));
    ASSERT_FALSE(addUser("Clara", "clara@example.org"));

    struct Case {
        const char* what;
        std::string name, email, error;
    } cases[] = {
        {"same real address", "Dora", "clara@example.org",
         "Error 1062 (23000): Duplicate entry 'clara@example.org' for key 'idx_unique_real_email'"},
        {"same address in other case", "Dora", "Clara@Example.org",
         "Error 1062 (23000): Duplicate entry 'Clara@Example.org' for key 'idx_unique_real_email'"},
        {"same name", "Anna", "anna@example.org",
         "Error 1062 (23000): Duplicate entry 'Anna' for key 'idx_unique_name'"},
        {"same name, also Default", "Bernd", "Default",
         "Error 1062 (23000): Duplicate entry 'Bernd' for key 'idx_unique_name'"},
    };
    for (const Case& c : cases) {
        auto err = addUser(c.name, c.email);
        ASSERT_TRUE(err) << c.what;
        EXPECT_EQ(err->text, c.error) << c.what;
    }

    auto filtered = db.pool().query("SELECT name, email_filtered FROM users ORDER BY name");
    ASSERT_TRUE(filtered.ok()) << filtered.error().text;
    ASSERT_EQ(filtered->rows.size(), 3u);
    // The rows are ordered by name: Anna and Bernd have NULL email_filtered, and only Clara's real
    // address remains.
    EXPECT_TRUE(filtered->rows[0].isNull(1));
    EXPECT_TRUE(filtered->rows[1].isNull(1));
    EXPECT_EQ(*filtered->rows[2].text(1), "clara@example.org");
}

TEST_F(SchemaTest, ChangingAnAddressToDefaultFreesIt) {
    ASSERT_FALSE(addUser("Clara", "clara@example.org"));
    // Dora cannot take the address while Clara still holds it.
    ASSERT_TRUE(addUser("Dora", "clara@example.org"));

    auto r =
        db.pool().exec("UPDATE users SET email = ? WHERE name = ?", {std::string("Default"), std::string("Clara")});
    ASSERT_TRUE(r.ok()) << r.error().text;
    EXPECT_EQ(r->rowsAffected, 1u);
    auto filtered = db.pool().queryRow("SELECT email_filtered FROM users WHERE name = 'Clara'");
    ASSERT_TRUE(filtered.ok()) << filtered.error().text;
    EXPECT_TRUE(filtered->isNull(0));

    // After Clara's address becomes 'Default', her email_filtered is NULL and the same address can
    // be used again.
    auto err = addUser("Dora", "clara@example.org");
    EXPECT_FALSE(err) << err->text;
}

TEST_F(SchemaTest, RegistrationIsNeverDoubled) {
    const std::vector<Arg> key = {int64_t{7}, int64_t{3}};
    ASSERT_TRUE(db.pool().exec("INSERT INTO registrations (event_id, user_id, status) VALUES (?, ?, 'offen')", key));

    auto again = db.pool().exec("INSERT INTO registrations (event_id, user_id, status) VALUES (?, ?, 'offen')", key);
    ASSERT_FALSE(again.ok());
    // The duplicate message joins the composite key's parts with a hyphen: (7, 3) appears as
    // '7-3'.
    EXPECT_EQ(again.error().text, "Error 1062 (23000): Duplicate entry '7-3' for key 'PRIMARY'");

    // ON DUPLICATE KEY UPDATE overwrites the status of the existing row instead of adding a second
    // one.
    auto upsert = db.pool().exec(
        "INSERT INTO registrations (event_id, user_id, status) VALUES (?, ?, ?) "
        "ON DUPLICATE KEY UPDATE status = VALUES(status)",
        {int64_t{7}, int64_t{3}, std::string("zugesagt")});
    ASSERT_TRUE(upsert.ok()) << upsert.error().text;

    auto rows = db.pool().query("SELECT status FROM registrations WHERE event_id = ? AND user_id = ?", key);
    ASSERT_TRUE(rows.ok()) << rows.error().text;
    ASSERT_EQ(rows->rows.size(), 1u);
    EXPECT_EQ(*rows->rows[0].text(0), "zugesagt");
}

TEST_F(SchemaTest, ClearEmptiesAllTables) {
    ASSERT_FALSE(addUser("Anna", "Default"));
    ASSERT_TRUE(db.pool().exec("INSERT INTO events (termin, title) VALUES ('2026-05-01 18:00', 'Treffen')"));
    // No column list is given, so the values follow the table's column order.
    ASSERT_TRUE(db.pool().exec("INSERT INTO sessions VALUES (REPEAT('a', 64), 1, '2026-05-01 18:00')"));
    // clear() empties every table and also resets the id counter, as the lastInsertId of 1 below
    // shows.
    db.clear();
    for (const char* table : {"users", "events", "registrations", "sessions"}) {
        auto n = db.pool().queryRow(std::string("SELECT COUNT(*) FROM ") + table);
        ASSERT_TRUE(n.ok()) << table << ": " << n.error().text;
        EXPECT_EQ(*n->integer(0), 0) << table;
    }
    auto id = db.pool().exec("INSERT INTO events (title) VALUES (?)", {std::string("neu")});
    ASSERT_TRUE(id.ok()) << id.error().text;
    EXPECT_EQ(id->lastInsertId, 1u) << "ids start again after clear()";
}

}  // namespace
