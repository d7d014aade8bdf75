/*
 * Maps each URL path to its handler. bind wraps a plain handler function that takes the App into a
 * router Handler, so every route works on the same App object. Static files are served from
 * ./static below /static/.
 */
#include "core/routes.h"

#include "admin/handlers.h"
#include "auth/handlers.h"
#include "auth/session.h"
#include "core/static_files.h"
#include "pages/handlers.h"

namespace core {

void registerRoutes(Router& router, App& app) {
    // The function pointer is captured by value and app by reference, so app must outlive the
    // router and all its handlers.
    auto bind = [&app](void (*h)(App&, const http::Request&, http::Response&)) {
        return [&app, h](const http::Request& r, http::Response& w) { h(app, r, w); };
    };
    router.handle("/", bind(pages::handleIndex));
    router.handle("/login", bind(auth::handleLogin));
    router.handle("/verify", bind(auth::handleVerify));
    router.handle("/logout", bind(auth::handleLogout));
    router.handle("/update", bind(pages::handleUpdateTeilnahme));
    router.handle("/admin/create-event", bind(admin::handleAdminCreateEvent));
    router.handle("/admin/edit-event", bind(admin::handleAdminEditEvent));
    router.handle("/admin/delete-event", bind(admin::handleAdminDeleteEvent));
    router.handle("/admin/add-user", bind(admin::handleAdminAddUser));
    router.handle("/admin/edit-user", bind(admin::handleAdminEditUser));
    router.handle("/admin/delete-user", bind(admin::handleAdminDeleteUser));
    router.handle("/admin/teilnehmerliste", bind(admin::handleAdminTeilnehmerliste));
    // The prefix passed to serveStatic is stripped from the request path to name the file, so it
    // has to equal the route pattern.
    router.handle("/static/", serveStatic("./static", "/static/"));
}

}  // namespace core
