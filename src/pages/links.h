#pragma once
// Addresses that point back at the portal from outside it (calendar
// entries, reminder mails, the feed address): built from the portal address
// (APP_URL, or the one learned from the first overview request).

#include <string>

#include "context/app.h"
#include "http/message.h"

namespace pages {

struct PortalLinks {
    std::string origin;  // "https://treffen.example.org"
    std::string host;    // "treffen.example.org"
};

// From the portal address; while none is known, from the request's Host
// header when that looks like a host ("http://" + host), else empty.
PortalLinks portalLinks(const context::App& app, const http::Request& r);

// origin + "/?event_id=" + id
std::string eventLink(const PortalLinks& links, int64_t eventId);

}  // namespace pages
