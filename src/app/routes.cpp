/*
 * Maps each URL path to its handler, binding the shared App by reference into every handler, so
 * the App must outlive the router. Handlers that change data or send mail are wrapped in
 * refuseCrossSite; the read-only pages and the static files are served without it.
 */
#include "app/routes.h"

#include "admin/handlers.h"
#include "auth/handlers.h"
#include "auth/session.h"
#include "http/cross_site.h"
#include "http/static_files.h"
#include "pages/handlers.h"

namespace app {

void registerRoutes(http::Router& router, context::App& app) {
    // Adapts a plain function pointer taking the App into the two-argument handler the router
    // expects, capturing app by reference.
    auto bind = [&app](void (*h)(context::App&, const http::Request&, http::Response&)) {
        return [&app, h](const http::Request& r, http::Response& w) { h(app, r, w); };
    };
    // Routes that change data or send mail refuse requests from other sites;
    // the overview, the sign-in page and the participant list only read.
    auto guarded = [&bind](auto h) { return http::refuseCrossSite(bind(h)); };
    router.handle("/", bind(pages::handleIndex));
    router.handle("/login", http::refuseCrossSite(bind(auth::handleLogin), /*postOnly=*/true));
    router.handle("/verify", guarded(auth::handleVerify));
    router.handle("/logout", guarded(auth::handleLogout));
    router.handle("/update", guarded(pages::handleUpdateTeilnahme));
    router.handle("/admin/create-event", guarded(admin::handleAdminCreateEvent));
    router.handle("/admin/edit-event", guarded(admin::handleAdminEditEvent));
    router.handle("/admin/delete-event", guarded(admin::handleAdminDeleteEvent));
    router.handle("/admin/add-user", guarded(admin::handleAdminAddUser));
    router.handle("/admin/edit-user", guarded(admin::handleAdminEditUser));
    router.handle("/admin/delete-user", guarded(admin::handleAdminDeleteUser));
    router.handle("/admin/teilnehmerliste", bind(admin::handleAdminTeilnehmerliste));
    router.handle("/kalender.ics", bind(pages::handleKalender));
    router.handle("/kalender/", bind(pages::handleKalenderFeed));  // the secret is the access
    router.handle("/kalender-adresse", guarded(pages::handleKalenderAdresse));
    router.handle("/admin/erinnern", guarded(admin::handleAdminErinnern));
    // Both CSV downloads only read, yet they are guarded. The HTML participant list above is not.
    router.handle("/admin/teilnehmerliste.csv", guarded(admin::handleAdminTeilnehmerlisteCsv));
    router.handle("/admin/mitglieder.csv", guarded(admin::handleAdminMitgliederCsv));
    router.handle("/static/", http::serveStatic("./static", "/static/"));
}

}  // namespace app
