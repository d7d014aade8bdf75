#include "app/startup.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "storage/db.h"

namespace app {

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
                settings.AppDummymail = read("SMTP_EMAIL");
                reported = settings.AppDummymail + "(aus SMTP-EMAIL übernommen)";
            } else {
                settings.AppDummymail = value;
            }
        } else if (name == "APP_MARIADB_PORT") {
            if (value.empty()) {
                settings.AppMariaDBPort = "3306";
                reported = "3306 (auf Defaultwert gesetzt)";
            } else {
                settings.AppMariaDBPort = value;
            }
        }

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

std::string plainTimePrefix(const velund::CivilTime& t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d ", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return buf;
}

std::string missingEnvironmentReport(const EnvCheck& check, const velund::CivilTime& localTime) {
    return plainTimePrefix(localTime) + "Umgebungsvariablen fehlen" + check.fehler + "\n\n vorhandene Variablen:\n" +
           check.Hinweis;
}

logging::Level logLevelFrom(std::string_view loglevel) {
    return loglevel == "debug" ? logging::Level::Debug : logging::Level::Info;
}

void setupLogging(const char* path, logging::Level level) {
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

velund::MaybeError tryConnect(const std::string& dsn) {
    auto config = storage::parseDSN(dsn);
    if (!config) return config.error();
    // A pool of its own without SQL logging; it is dropped after the attempt.
    storage::Pool probe(*config);
    return probe.ping();
}

}  // namespace

velund::MaybeError connectDatabase(const std::string& dsn, std::ostream& out, int attempts,
                                   std::chrono::milliseconds pause) {
    velund::MaybeError last;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        last = tryConnect(dsn);
        if (!last) {
            LOG_INFO("Datenbank erfolgreich verbunden!");
            return std::nullopt;
        }
        std::string key = "Versuch " + std::to_string(attempt) + "/10)";
        LOG_INFO("Warte auf Datenbank...", key, last->text);
        out << "Warte auf Datenbank... " << key << " " << last->text << std::endl;
        std::this_thread::sleep_for(pause);
    }
    return last;
}

std::string banner() {
    return std::string("🚀 velund Version ") + context::Version + " (" + context::BuildDate + ") startet";
}

}  // namespace app
