#pragma once
// The connection string of the database, composed from the environment:
//   user:password@tcp(host:port)/database?parseTime=true&multiStatements=true

#include <string>
#include <string_view>

namespace app {

// The marker file that a container runtime puts at the root of the file
// system.
inline constexpr const char* kDockerMarker = "/.dockerenv";

// Reads DB_MARIADB_USER, DB_MARIADB_PASSWORD, DB_MARIADB_HOST and
// DB_MARIADB_DATABASE. The host is DB_MARIADB_HOST only inside a container
// (dockerMarker exists); outside it the database runs on this machine and the
// host is 127.0.0.1. Logs INFO "getDSN" with the pieces and DEBUG "getDSN"
// with the string minus ":password"; the password is never logged.
std::string getDSN(std::string_view port, const char* dockerMarker = kDockerMarker);

}  // namespace app
