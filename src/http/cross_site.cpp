#include "http/cross_site.h"

#include <boost/url/parse.hpp>

#include "base/text.h"

namespace http {

using velund::equalsIgnoreCase;

bool isCrossSite(const http::Request& r) {
    if (r.hasHeader("Sec-Fetch-Site")) {
        std::string site = r.header("Sec-Fetch-Site");
        return equalsIgnoreCase(site, "cross-site") || equalsIgnoreCase(site, "same-site");
    }
    if (!r.hasHeader("Origin")) return false;
    // "null" (a sandboxed or privacy-sensitive context) or any unparsable
    // origin is foreign as well.
    // The parsed view points into the text, which must outlive it.
    const std::string text = r.header("Origin");
    auto origin = boost::urls::parse_absolute_uri(text);
    if (!origin || !origin->has_authority()) return true;
    return !equalsIgnoreCase(origin->encoded_host_and_port(), r.host());
}

Handler refuseCrossSite(Handler next, bool postOnly) {
    return [next = std::move(next), postOnly](const http::Request& r, http::Response& w) {
        if ((!postOnly || r.method() == "POST") && isCrossSite(r)) {
            http::error(w, "Anfrage von fremder Seite abgelehnt", 403);
            return;
        }
        next(r, w);
    };
}

}  // namespace http
