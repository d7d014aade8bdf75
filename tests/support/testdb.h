#pragma once
// The MariaDB server of the test run. scripts/test.sh starts it and exports
// TEST_DB_HOST, TEST_DB_PORT, TEST_DB_USER and TEST_DB_PASSWORD; each
// TestDatabase creates a database of its own with the schema, so test
// programs can run side by side.

#include <memory>
#include <string>

#include "storage/db.h"

namespace testsupport {

storage::Config serverConfig();  // without a database

class TestDatabase {
public:
    // Creates an empty database with a unique name and the four tables.
    TestDatabase();
    ~TestDatabase();  // drops it

    storage::Pool& pool() { return *pool_; }
    const std::string& name() const { return name_; }
    // The connection string in the form the server composes.
    std::string dsn() const;
    storage::Config config() const;

    // Empties all four tables.
    void clear();

    // Every row of the four tables as text, for "nothing changed".
    std::string snapshot();

private:
    std::string name_;
    std::unique_ptr<storage::Pool> pool_;
};

}  // namespace testsupport
