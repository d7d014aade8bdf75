#pragma once
// Renders one template file with a page record. Templates use ctemplate with
// contextual auto-escaping; only Txthtml is inserted raw.

#include <string>

#include "http/message.h"
#include "view/page_data.h"

namespace view {

// Reads and parses the template (a changed file takes effect at the next
// call) and renders it. Read or parse failure: ERROR "Template Fehler:" and
// the 500 reply "Fehler im Template: " + error text (naming the file).
void renderPage(http::Response& w, const std::string& templatePath, const PageData& data);

// The same for the sign-in page under GET, whose failure is logged as
// "Fehler beim Laden des Templates:" and answered "Login-Seite nicht gefunden".
void renderLoginPage(http::Response& w, const std::string& templatePath, const PageData& data);

}  // namespace view
