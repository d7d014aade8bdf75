#pragma once
#include "context/app.h"
#include "http/message.h"

namespace pages {

// "/" and every path no other route takes: the overview.
void handleIndex(context::App& app, const http::Request& r, http::Response& w);
// "/update": the member's own answer for one event.
void handleUpdateTeilnahme(context::App& app, const http::Request& r, http::Response& w);
// "/kalender.ics": one event as a calendar file.
void handleKalender(context::App& app, const http::Request& r, http::Response& w);
// "/kalender/<secret>.ics": a member's feed of the coming events; no session.
void handleKalenderFeed(context::App& app, const http::Request& r, http::Response& w);
// "/kalender-adresse": a new secret for the member's feed.
void handleKalenderAdresse(context::App& app, const http::Request& r, http::Response& w);

}  // namespace pages
