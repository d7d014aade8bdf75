#pragma once
// The HTTP/1.1 server: keep-alive, any method token, requests answered by the
// router. Handlers may block (database, SMTP), so requests run on a pool of
// worker threads while the I/O stays asynchronous.

#include <cstddef>
#include <string>

#include "core/error.h"
#include "core/router.h"

namespace core {

struct ServerLimits {
    size_t threads = 32;               // requests handled at once
    size_t maxConnections = 4096;      // further connections wait in the backlog
    int headerTimeoutSeconds = 30;     // the request head must arrive within this
    int bodyTimeoutSeconds = 60;       // and the body within this
    int idleTimeoutSeconds = 120;      // an idle keep-alive connection is closed after this
    size_t maxHeaderBytes = 64 * 1024;       // larger heads: 431
    size_t maxBodyBytes = 1024 * 1024;       // larger bodies: 413
};

// Listens on address:port and serves until the process ends. Returns only
// when listening or serving fails.
velund::Error serveHttp(const std::string& address, const std::string& port, const Router& router,
                        const ServerLimits& limits = {});

}  // namespace core
