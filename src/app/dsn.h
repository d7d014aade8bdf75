#pragma once
// The database settings on their way to the pool, and the two start-up log
// entries that show them. The log still names the connection string as it
// always has:
//   user@tcp(host:port)/database?parseTime=true&multiStatements=true
// (the password is never part of it); the pool takes the pieces directly.

#include <string>

#include "base/error.h"
#include "context/settings.h"
#include "storage/db.h"

namespace app {

// The marker file that a container runtime puts at the root of the file
// system.
inline constexpr const char* kDockerMarker = "/.dockerenv";

// The host to connect to: hostVariable (DB_MARIADB_HOST) only inside a
// container (dockerMarker exists); outside it the database runs on this
// machine and the host is 127.0.0.1. A marker whose status cannot be read
// counts as absent.
std::string databaseHost(const std::string& hostVariable, const char* dockerMarker);

// Logs INFO "getDSN" with dbhost (DB_MARIADB_HOST, used or not), db, dbport
// and dbuser, then DEBUG "getDSN" with the connection string without
// ":password".
void logDatabaseSettings(const context::DatabaseSettings& database);

// The pool's configuration: every piece taken literally (a '%' or '@' in the
// password stays as it is), several statements per execution allowed (the
// schema needs that). A host in brackets ("[::1]") is the address inside
// them. An error when the port is not a number from 1 to 65535.
velund::Result<storage::Config> poolConfig(const context::DatabaseSettings& database);

}  // namespace app
