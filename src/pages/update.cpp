// Placeholder until the real implementation lands; answers 501.
#include "pages/handlers.h"
namespace pages {
void handleUpdateTeilnahme(core::App&, const http::Request&, http::Response& w) { http::error(w, "not implemented", 501); }
}
