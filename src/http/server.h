#pragma once
// The HTTP/1.1 server: keep-alive, any method token, requests answered by the
// router. Handlers may block (database, SMTP), so requests run on a pool of
// worker threads while the I/O stays asynchronous.

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>

#include "base/error.h"
#include "http/router.h"

namespace http {

struct ServerLimits {
    size_t threads = 32;                // requests handled at once
    size_t maxConnections = 4096;       // further connections wait in the backlog
    int headerTimeoutSeconds = 30;      // the request head must arrive within this
    int bodyTimeoutSeconds = 60;        // and the body within this
    int idleTimeoutSeconds = 120;       // an idle keep-alive connection is closed after this
    size_t maxHeaderBytes = 64 * 1024;  // larger heads: 431
    size_t maxBodyBytes = 1024 * 1024;  // larger bodies: 413
    int stopSeconds = 10;               // an orderly stop waits this long for requests in progress
};

// Asks a running serveHttp to stop in order: it stops accepting, lets the
// requests in progress finish (at most ServerLimits::stopSeconds), closes
// every connection and returns. request() may be called from any thread,
// also before serveHttp has started (it then returns at once) or after it
// has returned (nothing happens).
class ServerStop {
public:
    void request();
    bool requested() const;

    // For serveHttp: the hook runs under the lock, at once when a stop is
    // already requested, and must only hand the work on.
    void attach(std::function<void()> hook);
    void detach();

private:
    mutable std::mutex mutex_;
    bool requested_ = false;
    std::function<void()> hook_;
};

// Listens on address:port and serves until `stop` is requested or listening
// fails. Returns the failure, or "HTTP-Server beendet" after an orderly stop;
// no thread of its own is left running either way.
velund::Error serveHttp(const std::string& address, const std::string& port, const Router& router,
                        const ServerLimits& limits = {}, ServerStop* stop = nullptr);

}  // namespace http
