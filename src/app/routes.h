#pragma once
#include "context/app.h"
#include "http/router.h"

namespace app {

// The route table of the server, one line per route.
void registerRoutes(http::Router& router, context::App& app);

}  // namespace app
