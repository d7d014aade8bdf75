// Placeholder until the real implementation lands; answers 501.
#include "auth/session.h"
namespace auth {
velund::Result<std::string> generateSessionID() { return velund::Error("not implemented"); }
std::string getIP(const http::Request& r) { return r.peer(); }
std::string sessionCookieName(const http::Request&) { return {}; }
bool LoginHandler(core::App&, const http::Request&, http::Response& w, int64_t) { http::error(w, "not implemented", 501); return false; }
velund::Result<SessionCheck> checkUser(core::App&, const http::Request&) { return velund::Error("not implemented"); }
bool checkAdmin(core::App&, int64_t) { return false; }
void handleLogout(core::App&, const http::Request&, http::Response& w) { http::error(w, "not implemented", 501); }
}
