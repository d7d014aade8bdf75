// Placeholder until the real implementation lands; answers 501.
#include "pages/render.h"
namespace pages {
void renderPage(http::Response& w, const std::string&, const PageData&) { http::error(w, "not implemented", 501); }
void renderLoginPage(http::Response& w, const std::string&, const PageData&) { http::error(w, "not implemented", 501); }
}
