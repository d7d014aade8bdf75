#pragma once
#include "core/app.h"
#include "core/http.h"

namespace admin {

void handleAdminCreateEvent(core::App& app, const http::Request& r, http::Response& w);
void handleAdminEditEvent(core::App& app, const http::Request& r, http::Response& w);
void handleAdminDeleteEvent(core::App& app, const http::Request& r, http::Response& w);
void handleAdminAddUser(core::App& app, const http::Request& r, http::Response& w);
void handleAdminEditUser(core::App& app, const http::Request& r, http::Response& w);
void handleAdminDeleteUser(core::App& app, const http::Request& r, http::Response& w);
void handleAdminTeilnehmerliste(core::App& app, const http::Request& r, http::Response& w);
void handleAdminErinnern(core::App& app, const http::Request& r, http::Response& w);
void handleAdminTeilnehmerlisteCsv(core::App& app, const http::Request& r, http::Response& w);
void handleAdminMitgliederCsv(core::App& app, const http::Request& r, http::Response& w);

}  // namespace admin
