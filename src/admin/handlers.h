/*
 * Declarations of the administration request handlers. Each takes the shared application context,
 * the request, and the response to write into, so a router can bind the context once and call them
 * as plain handlers.
 */
#pragma once
#include "context/app.h"
#include "http/message.h"

namespace admin {

void handleAdminCreateEvent(context::App& app, const http::Request& r, http::Response& w);
void handleAdminEditEvent(context::App& app, const http::Request& r, http::Response& w);
void handleAdminDeleteEvent(context::App& app, const http::Request& r, http::Response& w);
void handleAdminAddUser(context::App& app, const http::Request& r, http::Response& w);
void handleAdminEditUser(context::App& app, const http::Request& r, http::Response& w);
void handleAdminDeleteUser(context::App& app, const http::Request& r, http::Response& w);
void handleAdminTeilnehmerliste(context::App& app, const http::Request& r, http::Response& w);
void handleAdminErinnern(context::App& app, const http::Request& r, http::Response& w);
// This is the CSV form of the participant list. The routes bind it with the cross-site refusal,
// while the HTML list declared above is bound without it.
void handleAdminTeilnehmerlisteCsv(context::App& app, const http::Request& r, http::Response& w);
void handleAdminMitgliederCsv(context::App& app, const http::Request& r, http::Response& w);

}  // namespace admin
