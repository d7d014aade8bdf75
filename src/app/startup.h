#pragma once
// The steps of start-up, each small enough to be tested on its own; main()
// runs them in order.

#include <array>
#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include "base/civil_time.h"
#include "base/error.h"
#include "context/settings.h"
#include "logging/logger.h"

namespace app {

struct EnvVariable {
    const char* name;
    const char* description;  // printed in the start-up report
};

// Every variable that start-up checks, in the order of the report.
extern const std::array<EnvVariable, 13> ListeUmgebungsvariablen;

struct EnvCheck {
    std::string fehler = "\n";  // one "❌ " line per missing variable after the first line break
    std::string Hinweis;        // one "✅ " line per present variable
    bool complete() const { return fehler == "\n"; }
};

using EnvReader = std::function<std::string(const char*)>;

// The value of an environment variable, empty when unset. Start-up is the
// only reader of the environment: everything later gets the settings.
std::string env(const char* name);

// Reads every variable of the table into the settings, fills the defaults
// (AppGruppenname, AppDummymail, the database port) and collects the report.
// An empty value counts as missing; the passwords are reported without value.
EnvCheck checkEnvironment(context::Settings& settings, const EnvReader& read = env);

// The settings outside the report, read after it: APP_URL, APP_TESTCODE, the
// time zone (TZ, TZDIR) and the database host, DB_MARIADB_HOST only inside a
// container (dockerMarker exists), otherwise 127.0.0.1.
void readFurtherSettings(context::Settings& settings, const char* dockerMarker, const EnvReader& read = env);

// "2026/04/24 18:31:00 ": the prefix of a plain line on standard error.
std::string plainTimePrefix(const velund::CivilTime& localTime);

// The fatal message on standard error when a variable is missing.
std::string missingEnvironmentReport(const EnvCheck& check, const velund::CivilTime& localTime);

// Only the exact text "debug" selects DEBUG.
logging::Level logLevelFrom(std::string_view loglevel);

// Opens the log file (appending, created when absent, the folder is not) and
// makes the application logger on it the logger of the process. When the
// file cannot be opened, says so on standard error and installs a logger
// that discards every entry: the server runs on without a log.
void setupLogging(const char* path, logging::Level level);

// Tries up to `attempts` times to reach the database, each time with a fresh
// pool without SQL logging, pausing after every failure (the last one too).
// Each failure is logged and printed on `out`. Returns the error of the last
// attempt when none succeeded.
velund::MaybeError connectDatabase(const context::DatabaseSettings& database, std::ostream& out, int attempts,
                                   std::chrono::milliseconds pause);

// "🚀 velund Version 0.7 (24.04.2026_18:31) startet"
std::string banner();

}  // namespace app
