// Placeholder until the real implementation lands; answers 501.
#include "admin/handlers.h"
namespace admin {
void handleAdminTeilnehmerliste(core::App&, const http::Request&, http::Response& w) { http::error(w, "not implemented", 501); }
}
