#pragma once
// Requests that a browser marks as coming from another site must not change
// anything: the session cookie is SameSite=Lax, which browsers still send on
// a top-level navigation from a foreign page, and several routes change data
// on GET.

#include "http/message.h"
#include "http/router.h"

namespace http {

// Sec-Fetch-Site "cross-site" or "same-site"; without that header, an Origin
// whose host differs from the Host header.
bool isCrossSite(const http::Request& r);

// Refuses cross-site requests with 403 "Anfrage von fremder Seite abgelehnt"
// before they reach the handler. postOnly: only POST requests are checked.
Handler refuseCrossSite(Handler next, bool postOnly = false);

}  // namespace http
