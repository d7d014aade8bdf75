// Placeholder until the real implementation lands; answers 501.
#include "auth/handlers.h"
namespace auth {
void handleVerify(core::App&, const http::Request&, http::Response& w) { http::error(w, "not implemented", 501); }
}
