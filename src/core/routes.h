#pragma once
#include "core/app.h"
#include "core/router.h"

namespace core {

// The route table of the server, one line per route.
void registerRoutes(Router& router, App& app);

}  // namespace core
