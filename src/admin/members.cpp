// Placeholder until the real implementation lands; answers 501.
#include "admin/handlers.h"
namespace admin {
void handleAdminAddUser(core::App&, const http::Request&, http::Response& w) { http::error(w, "not implemented", 501); }
void handleAdminEditUser(core::App&, const http::Request&, http::Response& w) { http::error(w, "not implemented", 501); }
void handleAdminDeleteUser(core::App&, const http::Request&, http::Response& w) { http::error(w, "not implemented", 501); }
}
