/*
 * Reads start-up configuration from the environment and prepares logging and the database.
 * checkEnvironment walks the variable table in order, writes each value into the settings, fills
 * the three defaults and builds the missing/present report. readFurtherSettings must follow it,
 * because the database host it derives starts from hostVariable, which only checkEnvironment
 * fills. setupLogging installs the process logger, and connectDatabase probes the database with a
 * throwaway pool, retrying with a pause.
 */
#include "app/startup.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "app/dsn.h"
#include "storage/db.h"

namespace app {

// MYADMIN_PORT is listed only so that it gets reported; settingOf maps it to no field. The three
// variables that have defaults are handled inside checkEnvironment itself.
const std::array<EnvVariable, 13> ListeUmgebungsvariablen = {{
    {"APP_GRUPPENNAME", "Bezeichnung der Gruppe"},
    {"SMTP_EMAIL", "Email-Adresse für Versand von E-Mails"},
    {"SMTP_HOST", "Hostname Postausgangsserver"},
    {"SMTP_PASSWORD", "Kennwort für Postausgangsserver"},
    {"SMTP_PORT", "Port für Postausgangsserver"},
    {"APP_PORT", "Portadresse Anwendungsserver"},
    {"MYADMIN_PORT", "Portadresse PHP-Myadmin-Service"},
    {"DB_MARIADB_HOST", "Datenbank Hostname"},
    {"DB_MARIADB_DATABASE", "Bezeichnung der Datenbank"},
    {"DB_MARIADB_USER", "Datenbank-Benutzername"},
    {"DB_MARIADB_PASSWORD", "Datenbank-Benutzer Kennwort"},
    {"APP_DUMMYMAIL", "Dummy-Email-Adresse für Teilnehmer ohne E-Mail"},
    {"APP_MARIADB_PORT", "Interner Port der Datenbank im Container"},
}};

// Unset and set-but-empty both come back as an empty string, so checkEnvironment cannot tell them
// apart and reports both as missing.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

namespace {

// Where the value of a variable without a default goes; MYADMIN_PORT is
// only checked.
std::string* settingOf(context::Settings& settings, std::string_view name) {
    if (name == "SMTP_EMAIL") return &settings.smtp.email;
    if (name == "SMTP_HOST") return &settings.smtp.host;
    if (name == "SMTP_PASSWORD") return &settings.smtp.password;
    if (name == "SMTP_PORT") return &settings.smtp.port;
    if (name == "APP_PORT") return &settings.appPort;
    if (name == "DB_MARIADB_HOST") return &settings.database.hostVariable;
    if (name == "DB_MARIADB_DATABASE") return &settings.database.name;
    if (name == "DB_MARIADB_USER") return &settings.database.user;
    if (name == "DB_MARIADB_PASSWORD") return &settings.database.password;
    return nullptr;
}

}  // namespace

// reported starts as the raw value, and a default replaces it with an annotated text. For example,
// an unset APP_MARIADB_PORT sets the port to "3306" and reports "3306 (auf Defaultwert gesetzt)",
// so it gets a ✅ line rather than a ❌ one.
EnvCheck checkEnvironment(context::Settings& settings, const EnvReader& read) {
    EnvCheck check;
    for (const EnvVariable& var : ListeUmgebungsvariablen) {
        const std::string_view name = var.name;
        std::string value = read(var.name);
        std::string reported = value;
        if (name == "APP_GRUPPENNAME") {
            if (value.empty()) {
                settings.AppGruppenname = "Morvarunde";
                reported = "Morvarunde(Defaultwert gesetzt)";
            } else {
                settings.AppGruppenname = value;
            }
        } else if (name == "APP_DUMMYMAIL") {
            if (value.empty()) {
                // SMTP_EMAIL is read again through the reader rather than taken from settings.
                // Even when it is empty, reported keeps the suffix and is not empty, so
                // APP_DUMMYMAIL is never reported missing.
                settings.AppDummymail = read("SMTP_EMAIL");
                reported = settings.AppDummymail + "(aus SMTP-EMAIL übernommen)";
            } else {
                settings.AppDummymail = value;
            }
        } else if (name == "APP_MARIADB_PORT") {
            if (value.empty()) {
                settings.database.port = "3306";
                reported = "3306 (auf Defaultwert gesetzt)";
            } else {
                settings.database.port = value;
            }
        } else if (std::string* setting = settingOf(settings, name)) {
            *setting = value;
        }

        // fehler starts as "\n" and grows only here, so EnvCheck::complete() holds exactly when no
        // variable ended up with an empty reported text.
        if (reported.empty()) {
            check.fehler += "❌ " + std::string(name) + "-" + var.description + "\n";
        } else if (name == "SMTP_PASSWORD" || name == "DB_MARIADB_PASSWORD") {
            check.Hinweis += "✅ " + std::string(name) + " " + var.description + "\n";
        } else {
            check.Hinweis += "✅ " + std::string(name) + " " + var.description + "=" + reported + "\n";
        }
    }
    return check;
}

void readFurtherSettings(context::Settings& settings, const char* dockerMarker, const EnvReader& read) {
    settings.appUrl = read("APP_URL");
    settings.testCode = read("APP_TESTCODE");
    // As the C library takes them: an empty TZ or TZDIR counts as unset.
    settings.zone.tz = read("TZ");
    // An empty TZDIR leaves zoneinfoDir at whatever value it already had.
    if (std::string dir = read("TZDIR"); !dir.empty()) settings.zone.zoneinfoDir = dir;
    settings.database.host = databaseHost(settings.database.hostVariable, dockerMarker);
}

std::string plainTimePrefix(const velund::CivilTime& t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d ", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return buf;
}

// Because fehler begins with a line break, the first ❌ line starts on a new line after
// "Umgebungsvariablen fehlen".
std::string missingEnvironmentReport(const EnvCheck& check, const velund::CivilTime& localTime) {
    return plainTimePrefix(localTime) + "Umgebungsvariablen fehlen" + check.fehler + "\n\n vorhandene Variablen:\n" +
           check.Hinweis;
}

logging::Level logLevelFrom(std::string_view loglevel) {
    return loglevel == "debug" ? logging::Level::Debug : logging::Level::Info;
}

void setupLogging(const char* path, logging::Level level) {
    // 0666 is reduced by the process umask. O_CLOEXEC keeps the descriptor out of any child
    // process, and O_APPEND puts every write at the end of the file.
    int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) {
        // Still the plain logger on standard error: the operator sees this line.
        LOG_ERROR("Logdatei öffnen", "error", "open " + std::string(path) + ": " + std::strerror(errno));
        logging::setDefault(std::make_unique<logging::Logger>(-1, level));
        return;
    }
    logging::setDefault(std::make_unique<logging::Logger>(fd, level, true));
}

namespace {

// If poolConfig fails, its error is returned and no connection is attempted. The probe pool lives
// only until ping returns.
velund::MaybeError tryConnect(const context::DatabaseSettings& database) {
    auto config = poolConfig(database);
    if (!config) return config.error();
    // A pool of its own without SQL logging; it is dropped after the attempt.
    storage::Pool probe(*config);
    return probe.ping();
}

}  // namespace

velund::MaybeError connectDatabase(const context::DatabaseSettings& database, std::ostream& out, int attempts,
                                   std::chrono::milliseconds pause) {
    // If attempts is zero or below, the loop never runs and this default-constructed value is
    // returned unchanged.
    velund::MaybeError last;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        last = tryConnect(database);
        if (!last) {
            LOG_INFO("Datenbank erfolgreich verbunden!");
            return std::nullopt;
        }
        std::string key = "Versuch " + std::to_string(attempt) + "/10)";
        LOG_INFO("Warte auf Datenbank...", key, last->text);
        out << "Warte auf Datenbank... " << key << " " << last->text << std::endl;
        // The pause also follows the final failure. For example, 10 attempts with a 2-second pause
        // wait at least 20 seconds before returning the error.
        std::this_thread::sleep_for(pause);
    }
    return last;
}

std::string banner() {
    return std::string("🚀 velund Version ") + context::Version + " (" + context::BuildDate + ") startet";
}

}  // namespace app
