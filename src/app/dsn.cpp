#include "app/dsn.h"

#include <sys/stat.h>

#include <charconv>

#include "logging/logger.h"

namespace app {

std::string databaseHost(const std::string& hostVariable, const char* dockerMarker) {
    struct stat st;
    const bool inContainer = ::stat(dockerMarker, &st) == 0;
    return inContainer ? hostVariable : "127.0.0.1";
}

void logDatabaseSettings(const context::DatabaseSettings& database) {
    // The message keeps the name under which operators know these lines.
    LOG_INFO("getDSN", "dbhost", database.hostVariable, "db", database.name, "dbport", database.port, "dbuser",
             database.user);
    LOG_DEBUG("getDSN", "connectString",
              database.user + "@tcp(" + database.host + ":" + database.port + ")/" + database.name +
                  "?parseTime=true&multiStatements=true");
}

velund::Result<storage::Config> poolConfig(const context::DatabaseSettings& database) {
    storage::Config c;
    c.user = database.user;
    c.password = database.password;
    c.database = database.name;
    c.multiStatements = true;
    c.host = database.host;
    if (c.host.size() >= 2 && c.host.front() == '[' && c.host.back() == ']')
        c.host = c.host.substr(1, c.host.size() - 2);

    // A leading '+' is taken, as it always was; the error text is the one
    // the connection attempts have always logged.
    std::string_view port = database.port;
    if (port.empty()) return c;  // the default port of Config
    if (!port.empty() && port.front() == '+') port.remove_prefix(1);
    long number = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (port.empty() || ec != std::errc() || end != port.data() + port.size() || number <= 0 || number > 65535)
        return velund::Error("invalid DSN: invalid port \"" + database.port + "\"");
    c.port = static_cast<unsigned>(number);
    return c;
}

}  // namespace app
