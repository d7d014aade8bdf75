// Placeholder until the real implementation lands; answers 501.
#include "admin/handlers.h"
namespace admin {
void handleAdminCreateEvent(core::App&, const http::Request&, http::Response& w) { http::error(w, "not implemented", 501); }
void handleAdminEditEvent(core::App&, const http::Request&, http::Response& w) { http::error(w, "not implemented", 501); }
void handleAdminDeleteEvent(core::App&, const http::Request&, http::Response& w) { http::error(w, "not implemented", 501); }
}
