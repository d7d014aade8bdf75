// Rendering of template files: failures and their replies, changed files,
// names the code does not provide.

#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "pages/pages_fixture.h"
#include "view/render.h"

namespace pagestest {
namespace {

class RenderTest : public ::testing::Test {
protected:
    // Marking before each test means log() sees only entries written during that test, so messages
    // left by earlier tests cannot satisfy the log checks below.
    void SetUp() override { testsupport::TestLog::get().mark(); }
    // Builds a path inside this test's temporary directory; nothing is created on disk until
    // writeFile is called with it.
    std::string path(const std::string& name) const { return (dir.path() / name).string(); }
    std::string log() const { return testsupport::TestLog::get().sinceMark(); }

    TempDir dir;
};

const char* kHeader = "{{%AUTOESCAPE context=\"HTML\"}}";

// The same path goes through three states: missing, written, then removed again. Each call must
// reflect the file as it is at that moment.
TEST_F(RenderTest, MissingFileAnswers500NamingItAndHealsOnTheNextCall) {
    const std::string file = path("index.html");
    view::PageData data;
    data.AppGruppe = "Klasse 10b";

    http::Response missing;
    view::renderPage(missing, file, data);
    EXPECT_EQ(missing.status(), 500u);
    // The reply body is "Fehler im Template: " followed by the load error, which for a missing
    // file is "open <full path>: no such file or directory".
    EXPECT_EQ(missing.body(), "Fehler im Template: open " + file + ": no such file or directory\n");
    EXPECT_EQ(missing.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_NE(log().find("msg=\"Template Fehler:\""), std::string::npos) << log();

    // Writing the file after a failed call must be enough for success, with no reset in between,
    // so a failed load must not be remembered.
    writeFile(file, std::string(kHeader) + "<h1>{{AppGruppe}}</h1>");
    http::Response healed;
    view::renderPage(healed, file, data);
    EXPECT_EQ(healed.status(), 200u);
    EXPECT_EQ(healed.body(), "<h1>Klasse 10b</h1>");
    EXPECT_EQ(healed.header("Content-Type"), "text/html; charset=utf-8");

    // Removed again after it was parsed once: the kept parse is not used.
    std::filesystem::remove(file);
    // The file is gone again, so the earlier successful parse must not be served; the call has to
    // fail with 500.
    http::Response again;
    view::renderPage(again, file, data);
    EXPECT_EQ(again.status(), 500u);
}

TEST_F(RenderTest, ParseErrorsNameTheFile) {
    // Records which open file descriptor 2 refers to, so the end of the test can check that
    // capturing the parser's messages put the original standard error back.
    struct stat stderrBefore {};
    ASSERT_EQ(::fstat(2, &stderrBefore), 0);
    struct Case {
        const char* name;
        std::string content;
        const char* words;  // part of ctemplate's own explanation
    } cases[] = {
        {"unclosed section", std::string(kHeader) + "<p>{{#IsAdmin}}x</p>", "sections"},
        {"unterminated marker", std::string(kHeader) + "<p>{{AppGruppe</p>", "}}"},
        {"end of another section", std::string(kHeader) + "{{#IsAdmin}}{{/HasEvents}}", "different section"},
    };
    // Every case rewrites the same file name. If an earlier case's result were reused, the
    // expected words of the later cases would not appear.
    for (const Case& c : cases) {
        const std::string file = path("kaputt.html");
        writeFile(file, c.content);
        http::Response w;
        view::renderPage(w, file, {});
        EXPECT_EQ(w.status(), 500u) << c.name;
        const std::string prefix = "Fehler im Template: " + file + ": ";
        EXPECT_EQ(w.body().substr(0, prefix.size()), prefix) << c.name << ": " << w.body();
        EXPECT_NE(w.body().find(c.words), std::string::npos) << c.name << ": " << w.body();
        // The reply carries the parser's explanation but not the parser's own ERROR tag.
        EXPECT_EQ(w.body().find("ERROR"), std::string::npos) << c.name << ": " << w.body();
    }
    // Standard error is the one it was before the parser's words were caught.
    struct stat stderrAfter {};
    ASSERT_EQ(::fstat(2, &stderrAfter), 0);
    // Device and inode together identify the open file, so an equal pair means fd 2 is the same
    // stream as before.
    EXPECT_EQ(stderrAfter.st_dev, stderrBefore.st_dev);
    EXPECT_EQ(stderrAfter.st_ino, stderrBefore.st_ino);
}

// Every load failure of the login page gives the same fixed body, without the path or parser text.
// This holds for a missing file and, further down, for an unclosed section.
TEST_F(RenderTest, LoginPageFailureHasItsOwnReply) {
    const std::string file = path("login.html");
    http::Response w;
    view::renderLoginPage(w, file, {});
    EXPECT_EQ(w.status(), 500u);
    EXPECT_EQ(w.body(), "Login-Seite nicht gefunden\n");
    // The login page logs its failures under a different message than renderPage does.
    EXPECT_NE(log().find("msg=\"Fehler beim Laden des Templates:\""), std::string::npos) << log();

    writeFile(file, std::string(kHeader) + "{{#IsAdmin}}");
    http::Response broken;
    view::renderLoginPage(broken, file, {});
    EXPECT_EQ(broken.status(), 500u);
    EXPECT_EQ(broken.body(), "Login-Seite nicht gefunden\n");
}

// A status written before renderPage is kept, whether rendering then fails or succeeds. Only the
// body and Content-Type come from the renderer.
TEST_F(RenderTest, StatusWrittenBeforeStays) {
    const std::string file = path("error.html");
    view::PageData data;
    data.ErrorCode = velund::Error("550 mailbox unavailable");

    http::Response missing;
    missing.writeHeader(422);
    view::renderPage(missing, file, data);
    EXPECT_EQ(missing.status(), 422u);
    // The status stays 422 while the body is the template error text; a missing file does not turn
    // it into 500.
    EXPECT_EQ(missing.body(), "Fehler im Template: open " + file + ": no such file or directory\n");

    // The section is shown because ErrorCode is set, and the error's text is printed inside it.
    writeFile(file, std::string(kHeader) + "{{#HasErrorCode}}<p>{{ErrorCode}}</p>{{/HasErrorCode}}");
    http::Response page;
    page.writeHeader(422);
    view::renderPage(page, file, data);
    EXPECT_EQ(page.status(), 422u);
    EXPECT_EQ(page.body(), "<p>550 mailbox unavailable</p>");
    EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
}

// Each version must show on the very next call, so the renderer cannot rely on file size or
// modification time to notice that the content changed.
TEST_F(RenderTest, ChangedFileTakesEffectAtOnce) {
    const std::string file = path("index.html");
    view::PageData data;
    // Same length each time, written within the same moment: neither size
    // nor a coarse file time tells the versions apart.
    for (const char* word : {"eins", "zwei", "drei", "vier"}) {
        // Each word has four letters, so every version of the file has exactly the same size.
        writeFile(file, std::string(kHeader) + word);
        http::Response w;
        view::renderPage(w, file, data);
        EXPECT_EQ(w.body(), word);
    }
}

// Four reader threads render while the main thread keeps swapping three versions, one of them
// unparsable. Every reply must be a complete good page or an error reply, never anything else.
TEST_F(RenderTest, ConcurrentRequestsWhileTheFileChanges) {
    const std::string file = path("index.html");
    const std::string versions[] = {std::string(kHeader) + "<p>{{AppGruppe}} alt</p>",
                                    std::string(kHeader) + "<p>{{AppGruppe}} neu</p>",
                                    std::string(kHeader) + "{{#IsAdmin}}kaputt"};
    writeFile(file, versions[0]);
    view::PageData data;
    data.AppGruppe = "Klasse 10b";
    // The stop flag and both counters are shared between the main thread and the readers, so they
    // are atomics.
    std::atomic<bool> stop{false};
    std::atomic<int> unexpected{0}, rendered{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        // The lambda captures by reference. This works because the readers only read file and
        // data, and all readers are joined before these locals go out of scope.
        readers.emplace_back([&] {
            while (!stop) {
                http::Response w;
                view::renderPage(w, file, data);
                const std::string& b = w.body();
                const bool ok = b == "<p>Klasse 10b alt</p>" || b == "<p>Klasse 10b neu</p>" ||
                                b.starts_with("Fehler im Template: ");
                if (!ok) ++unexpected;
                ++rendered;
            }
        });
    }
    // i % 3 cycles through the versions 0, 1, 2; for example i = 5 writes versions[2], the broken
    // one.
    for (int i = 0; i < 60; ++i) {
        // Replaced by renaming, as editors and deployments do, so readers
        // never see a half-written file.
        writeFile(file + ".neu", versions[i % 3]);
        std::filesystem::rename(file + ".neu", file);
        std::this_thread::yield();
    }
    // Readers are stopped and joined before the counters are checked, so every increment has
    // happened by then.
    stop = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(unexpected, 0);
    // A nonzero count shows that the readers actually ran while the file changed.
    EXPECT_GT(rendered, 0);
}

// The misspelled names AppGrupe and IsAdmn are unknown. Rendering still succeeds, and each unknown
// name appears in an "Execution Fehler:" log entry.
TEST_F(RenderTest, UnknownNameIsLoggedAndTheRestRenders) {
    const std::string file = path("index.html");
    writeFile(file, std::string(kHeader) + "<p>{{AppGruppe}}|{{AppGrupe}}|{{#IsAdmn}}x{{/IsAdmn}}</p>");
    view::PageData data;
    data.AppGruppe = "Klasse 10b";
    http::Response w;
    view::renderPage(w, file, data);
    EXPECT_EQ(w.status(), 200u);
    // The known variable gives its value, the unknown variable gives nothing, and the unknown
    // section is left out together with its "x".
    EXPECT_EQ(w.body(), "<p>Klasse 10b||</p>");
    const std::string entries = log();
    EXPECT_NE(entries.find("msg=\"Execution Fehler:\""), std::string::npos) << entries;
    EXPECT_NE(entries.find("AppGrupe"), std::string::npos) << entries;
    EXPECT_NE(entries.find("IsAdmn"), std::string::npos) << entries;
}

// The same value is escaped for element text and for attribute values. Only Txthtml, marked with
// the :none modifier, is inserted unescaped.
TEST_F(RenderTest, ValuesAreEscapedForTheirPlaceOnlyTxthtmlIsRaw) {
    const std::string file = path("seite.html");
    writeFile(file, std::string(kHeader) +
                        "<title>{{AppTitle}}</title><a href=\"/?event_id={{CurrentID}}\" title=\"{{EventTitle}}\">"
                        "{{EventTitle}}</a>{{Txthtml:none}}");
    view::PageData data;
    data.AppTitle = "<i>Liste</i>";
    // The number 12 is printed as "12" inside the href.
    data.CurrentID = 12;
    data.EventTitle = "<b>\"Grill\" & 'Co'</b>";
    data.Txthtml = "<table border=1><tr><td>Anna</td></tr></table>";
    http::Response w;
    view::renderPage(w, file, data);
    // Traced: < and > become &lt; and &gt;, a double quote becomes &quot;, a single quote becomes
    // &#39;, and & becomes &amp;. The table markup comes through as written.
    EXPECT_EQ(w.body(),
              "<title>&lt;i&gt;Liste&lt;/i&gt;</title>"
              "<a href=\"/?event_id=12\" title=\"&lt;b&gt;&quot;Grill&quot; &amp; &#39;Co&#39;&lt;/b&gt;\">"
              "&lt;b&gt;&quot;Grill&quot; &amp; &#39;Co&#39;&lt;/b&gt;</a>"
              "<table border=1><tr><td>Anna</td></tr></table>");
}

}  // namespace
}  // namespace pagestest
