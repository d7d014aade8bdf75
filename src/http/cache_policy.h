#pragma once
// Which replies browsers and proxies may keep.

#include "http/message.h"

namespace http {

// Pages and JSON replies are built for one request and may show personal
// data; after signing out, Back must not bring them up from a cache. They
// get "Cache-Control: no-store" unless the handler chose a Cache-Control
// itself. Static files carry an ETag and keep their revalidated caching.
void applyCachePolicy(BeastResponse& res);

}  // namespace http
