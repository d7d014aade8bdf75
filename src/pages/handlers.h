#pragma once
#include "core/app.h"
#include "core/http.h"

namespace pages {

// "/" and every path no other route takes: the overview.
void handleIndex(core::App& app, const http::Request& r, http::Response& w);
// "/update": the member's own answer for one event.
void handleUpdateTeilnahme(core::App& app, const http::Request& r, http::Response& w);

}  // namespace pages
