// The entry point: flags, environment, log, database, schema, routes, and
// then the HTTP server until SIGTERM or SIGINT asks for an orderly stop:
// no new connections, requests in progress answered (up to 10 s), queued
// mails sent (up to 60 s), then the pool and the log closed and status 0.

#include <malloc.h>

#include <chrono>
#include <csignal>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/dsn.h"
#include "app/flags.h"
#include "app/limit_settings.h"
#include "app/routes.h"
#include "app/startup.h"
#include "app/stop_signals.h"
#include "base/error.h"
#include "context/app.h"
#include "context/settings.h"
#include "http/router.h"
#include "http/server.h"
#include "logging/logger.h"
#include "mail/mail.h"
#include "storage/db.h"
#include "storage/schema.h"
#include "storage/sql_log.h"

namespace {

constexpr int kConnectAttempts = 10;
constexpr std::chrono::seconds kConnectPause{3};
constexpr size_t kMailWorkers = 8;
constexpr std::chrono::seconds kMailStopLimit{60};

// Returns the exit status when the process must end here.
std::optional<int> handleFlags(int argc, char** argv, app::Flags& flags) {
    app::FlagOutcome parsed = app::parseFlags(std::vector<std::string>(argv + 1, argv + argc));
    switch (parsed.kind) {
        case app::FlagOutcome::Kind::Help:
            std::cerr << app::flagUsage("velund");
            return 0;
        case app::FlagOutcome::Kind::Error:
            std::cerr << parsed.error << "\n" << app::flagUsage("velund");
            return 2;
        case app::FlagOutcome::Kind::Run:
            break;
    }
    flags = parsed.flags;
    if (flags.nostart) {
        std::cout << app::nostartReport(flags) << std::flush;
        return 255;
    }
    return std::nullopt;
}

// The exit status of a run that served, or the error that ended the start
// before serving (logged where it happened).
velund::Result<int> serve(const context::Settings& settings);

}  // namespace

int main(int argc, char** argv) {
    // A client or a reader of standard output that goes away must not end
    // the server; the failed write is reported where it happens.
    std::signal(SIGPIPE, SIG_IGN);
    // A page of some 100 KB is built and freed by every request. With the C
    // library's default the freed memory goes back to the system at once and
    // the next page faults it in again, page by page (a dozen faults per
    // administrator's overview); keep up to a few megabytes per arena
    // instead, and take buffers of up to 1 MiB (the largest request body)
    // from the heap rather than from fresh mappings.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    mallopt(M_TRIM_THRESHOLD, 8 << 20);

    app::Flags flags;
    if (auto status = handleFlags(argc, argv, flags)) return *status;

    context::Settings settings;
    settings.loglevel = flags.loglevel;
    app::EnvCheck check = app::checkEnvironment(settings);
    if (!check.complete()) {
        std::cerr << app::missingEnvironmentReport(check, velund::localNow()) << std::flush;
        return 1;
    }

    app::readFurtherSettings(settings, app::kDockerMarker);
    const auto limitProblems = app::readLoginMailLimits(settings.loginMailLimits);
    for (const auto& line : limitProblems) std::cerr << line << "\n";

    app::setupLogging("./log/app.log", app::logLevelFrom(flags.loglevel));
    LOG_INFO("Start", "Loglevel", flags.loglevel);
    for (const auto& line : limitProblems) LOG_ERROR(line);
    std::cout << "AppMariaDBPort= " << settings.database.port << std::endl;

    app::logDatabaseSettings(settings.database);
    if (auto err = app::connectDatabase(settings.database, std::cout, kConnectAttempts, kConnectPause)) {
        LOG_ERROR("Konnte keine Verbindung zur Datenbank herstellen.", "error", *err);
        return 1;
    }

    auto status = serve(settings);
    if (!status) return 1;
    // Every log line is written when it is logged; the file closes with the
    // process.
    LOG_INFO("Server beendet", "Status", int64_t{*status});
    return *status;
}

namespace {

velund::Result<int> serve(const context::Settings& settings) {
    // Before any thread starts, so that every thread inherits the blocked
    // signals.
    http::ServerStop stop;
    app::StopSignals signals([&stop](int sig) {
        if (stop.requested()) {
            LOG_INFO("Server wird bereits beendet", "Signal", std::string(sig == SIGINT ? "SIGINT" : "SIGTERM"));
            return;
        }
        LOG_INFO("Server wird beendet", "Signal", std::string(sig == SIGINT ? "SIGINT" : "SIGTERM"));
        std::cout << "Server wird beendet" << std::endl;
        stop.request();
    });

    // connectDatabase has used the same configuration already.
    storage::Pool pool(*app::poolConfig(settings.database),
                       storage::sqlLogHook(storage::SqlLogAdapter{&logging::defaultLogger()}));
    if (auto err = storage::setupDatabase(pool)) return *err;

    mail::MailQueue mailQueue(kMailWorkers);
    context::App app;
    app.settings = settings;
    app.db = &pool;
    app.mailQueue = &mailQueue;
    if (!settings.appUrl.empty()) app.portal.fix(settings.appUrl);

    http::Router router;
    app::registerRoutes(router, app);

    const std::string& port = settings.appPort;
    const std::string text = app::banner();
    // The key "a uf Port" and the two blanks before "auf Port" are odd but
    // kept exactly as operators and their log tools know them.
    LOG_INFO(text, "a uf Port", port);
    std::cout << text << "  auf Port " << port << std::endl;

    velund::Error err = http::serveHttp("0.0.0.0", port, router, {}, &stop);
    if (!stop.requested()) {
        logging::plain(err.text);
        return 1;
    }
    LOG_INFO("Anfragen abgeschlossen, wartende Mails werden gesendet");
    auto mails = mailQueue.finish(kMailStopLimit);
    LOG_INFO("Mails beim Beenden", "noch gesendet", static_cast<int64_t>(mails.done), "nicht gesendet",
             static_cast<int64_t>(mails.dropped));
    if (mails.dropped > 0)
        LOG_ERROR("Nicht alle Mails wurden vor dem Beenden gesendet", "nicht gesendet",
                  static_cast<int64_t>(mails.dropped));
    return 0;  // the pool closes its connections on the way out
}

}  // namespace
