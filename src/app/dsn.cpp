#include "app/dsn.h"

#include <sys/stat.h>

#include "context/settings.h"
#include "logging/logger.h"

namespace app {

std::string getDSN(std::string_view port, const char* dockerMarker) {
    const std::string user = context::env("DB_MARIADB_USER");
    const std::string password = context::env("DB_MARIADB_PASSWORD");
    const std::string dbhost = context::env("DB_MARIADB_HOST");
    const std::string database = context::env("DB_MARIADB_DATABASE");

    // A marker whose status cannot be read counts as absent.
    struct stat st;
    const bool inContainer = ::stat(dockerMarker, &st) == 0;
    const std::string host = inContainer ? dbhost : "127.0.0.1";

    LOG_INFO("getDSN", "dbhost", dbhost, "db", database, "dbport", std::string(port), "dbuser", user);

    // Every piece is taken literally: a '%' or '@' in the password stays as it is.
    const std::string rest = "@tcp(" + host + ":" + std::string(port) + ")/" + database +
                             "?parseTime=true&multiStatements=true";
    LOG_DEBUG("getDSN", "connectString", user + rest);
    return user + ":" + password + rest;
}

}  // namespace app
