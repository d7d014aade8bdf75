// Every rendered page carries the content security policy and the referrer
// policy. The two hashes are fixed here as computed by an independent tool
// (openssl dgst -sha256 -binary | base64), so a slip in the server's own
// computation or a changed button text in the participant list shows.

#include <gtest/gtest.h>

#include <string>

#include "pages_fixture.h"
#include "view/render.h"

namespace pagestest {
namespace {

const std::string kPolicy =
    "default-src 'self'; "
    "script-src 'self' 'unsafe-hashes' "
    "'sha256-MguIPR6qNR8D3B+eAlK+bIRTZe8t3wkOY4B/56Me9FU=' "   // window.print()
    "'sha256-LdlORHyUW/rwezK0l13nW+IwcZmi78eWOCBjewMWRr4='; "  // history.back()
    "frame-ancestors 'none'; object-src 'none'; base-uri 'none'; form-action 'self'";

TEST(SecurityHeaders, EveryTemplateIsServedWithThePolicies) {
    view::PageData data;
    data.AppGruppe = "Klasse 10b";
    data.Txthtml = "<button class='no-print' onclick='window.print()'>Seite drucken</button>";
    struct Case {
        const char* file;
        bool loginVariant;
    };
    for (const Case& c : {Case{"index.html", false}, Case{"login.html", false}, Case{"login.html", true},
                          Case{"error.html", false}, Case{"liste.html", false}}) {
        const std::string path = sourceDir() + "/templates/" + c.file;
        http::Response w;
        if (c.loginVariant)
            view::renderLoginPage(w, path, data);
        else
            view::renderPage(w, path, data);
        const std::string what = std::string(c.file) + (c.loginVariant ? " (login page)" : "");
        EXPECT_EQ(w.status(), 200u) << what;
        EXPECT_EQ(w.header("Content-Security-Policy"), kPolicy) << what;
        EXPECT_EQ(w.header("Referrer-Policy"), "same-origin") << what;
    }
}

}  // namespace
}  // namespace pagestest
