/*
 * Derives the portal's origin and host from the known portal address, or else from the request's
 * Host, and builds event links on that origin.
 */
#include "pages/links.h"

#include "context/settings.h"

namespace pages {

PortalLinks portalLinks(const context::App& app, const http::Request& r) {
    std::string url = app.portal.get();
    if (url.empty()) {
        const std::string host = r.host();
        if (!context::looksLikeHost(host)) return {};
        url = "http://" + host;
    }
    PortalLinks links;
    const size_t scheme = url.find("://");
    const size_t hostStart = scheme == std::string::npos ? 0 : scheme + 3;
    const size_t pathStart = url.find('/', hostStart);
    links.origin = url.substr(0, pathStart);
    links.host = url.substr(hostStart, pathStart == std::string::npos ? std::string::npos : pathStart - hostStart);
    return links;
}

std::string eventLink(const PortalLinks& links, int64_t eventId) {
    return links.origin + "/?event_id=" + std::to_string(eventId);
}

}  // namespace pages
