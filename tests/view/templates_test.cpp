// The template files of the project: they use only names the rendering code
// provides, their forms send exactly the fields the handlers read, values
// are escaped, and nothing needs inline script, inline style or another site.

#include <algorithm>
#include <set>

#include "pages/pages_fixture.h"
#include "view/dictionary.h"
#include "view/render.h"

namespace pagestest {
namespace {

// These four source templates are checked by several tests below: for marker names, for their
// static form, and by rendering them.
const char* kTemplates[] = {"index.html", "login.html", "error.html", "liste.html"};

// Templates are read from the source tree, so the tests check the files that are actually used,
// not copies.
std::string templatePath(const std::string& name) { return sourceDir() + "/templates/" + name; }

// A start or end tag with its attributes; enough of HTML for pages this
// project writes itself.
struct Tag {
    std::string name;  // lower case, "/form" for an end tag
    std::map<std::string, std::string> attrs;
    // has tells an absent attribute apart from one without a value, such as disabled, which
    // scanTags stores with an empty value. get returns "" in both of those cases.
    bool has(const std::string& a) const { return attrs.count(a) > 0; }
    std::string get(const std::string& a) const {
        auto it = attrs.find(a);
        return it == attrs.end() ? "" : it->second;
    }
};

// Walks from one '<' to the next and skips comments and anything not followed by a letter, such as
// <!DOCTYPE. Tag and attribute names are lower-cased; values keep their raw text, with entities
// not decoded. Example: <INPUT type="hidden" name=event_id value='12'> gives the name "input" and
// the attributes {type: hidden, name: event_id, value: 12}.
std::vector<Tag> scanTags(const std::string& html) {
    std::vector<Tag> tags;
    size_t i = 0;
    const auto isNameChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'; };
    while ((i = html.find('<', i)) != std::string::npos) {
        // The search jumps to "-->" so that tags inside a comment are ignored. With no "-->" at
        // all, the next search starts past the end and the loop stops.
        if (html.compare(i, 4, "<!--") == 0) {
            i = html.find("-->", i);
            continue;
        }
        ++i;
        Tag t;
        // An end tag keeps a leading "/" in its name, for example "/form".
        if (i < html.size() && html[i] == '/') t.name = "/", ++i;
        if (i >= html.size() || !std::isalpha(static_cast<unsigned char>(html[i]))) continue;
        while (i < html.size() && isNameChar(html[i])) t.name += static_cast<char>(std::tolower(html[i++]));
        // Reads attributes until '>'. Whitespace and the '/' of a self-closing tag are skipped
        // between them.
        while (i < html.size() && html[i] != '>') {
            if (std::isspace(static_cast<unsigned char>(html[i])) || html[i] == '/') {
                ++i;
                continue;
            }
            std::string attr, value;
            while (i < html.size() && !std::isspace(static_cast<unsigned char>(html[i])) && html[i] != '=' &&
                   html[i] != '>')
                attr += static_cast<char>(std::tolower(html[i++]));
            // A quoted value runs to its matching quote, so a '>' or a space inside quotes does
            // not end the value or the tag. An unquoted value ends at whitespace or '>'.
            if (i < html.size() && html[i] == '=') {
                ++i;
                if (html[i] == '"' || html[i] == '\'') {
                    const char q = html[i++];
                    const size_t end = html.find(q, i);
                    value = html.substr(i, end - i);
                    i = end + 1;
                } else {
                    while (i < html.size() && !std::isspace(static_cast<unsigned char>(html[i])) && html[i] != '>')
                        value += html[i++];
                }
            }
            // An attribute written without '=' is stored with an empty value. If an attribute name
            // appears twice, the last value wins.
            t.attrs[attr] = value;
        }
        tags.push_back(std::move(t));
    }
    return tags;
}

// One form with the action, method and data-frage attributes of its start tag. data-frage is
// non-empty on forms that ask for confirmation.
struct Form {
    std::string action, method, dataFrage;
    std::vector<Tag> controls;  // named inputs, buttons, selects
    // Names form a set, so several controls sharing one name, such as the status buttons, count
    // once.
    std::set<std::string> names() const {
        std::set<std::string> out;
        for (const Tag& c : controls) out.insert(c.get("name"));
        return out;
    }
    // Returns the first control with that name, or nullptr if there is none.
    const Tag* control(const std::string& name) const {
        for (const Tag& c : controls)
            if (c.get("name") == name) return &c;
        return nullptr;
    }
};

// A form tag opens a new Form and /form closes it. Only input, button and select tags with a name
// attribute that come between the two are collected as controls.
std::vector<Form> scanForms(const std::string& html) {
    std::vector<Form> forms;
    bool inside = false;
    for (const Tag& t : scanTags(html)) {
        if (t.name == "form") {
            // Attributes the form tag lacks come back as "".
            forms.push_back({t.get("action"), t.get("method"), t.get("data-frage"), {}});
            inside = true;
        } else if (t.name == "/form") {
            inside = false;
        } else if (inside && t.has("name") && (t.name == "input" || t.name == "button" || t.name == "select")) {
            forms.back().controls.push_back(t);
        }
    }
    return forms;
}

// Renders a source template and expects success. On failure the reported body holds the template
// error text; the body is returned either way, so later checks still run.
std::string render(const std::string& name, const view::PageData& data) {
    http::Response w;
    view::renderPage(w, templatePath(name), data);
    EXPECT_EQ(w.status(), 200u) << name << ": " << w.body();
    return w.body();
}

// Searching again from p + 1 counts overlapping matches, so count("aaa", "aa") is 2.
size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

// An administrator looking at event 12, with one other event on offer.
view::PageData adminPage(const std::string& status = "abgesagt") {
    view::PageData d;
    d.AppTitle = "Verwaltung";
    d.AppGruppe = "Klasse 10b";
    d.AppEmail = "absender@example.test";
    d.DummyEmail = "ohne-adresse@example.test";
    d.UserID = 3;
    d.UserName = "Zora";
    d.IsAdmin = true;
    d.CurrentID = 12;
    // The event title holds markup, an ampersand and quotes, so that its escaping can be checked
    // wherever it is printed.
    d.EventTitle = "<b>Grillfest</b> & \"Co\"";
    d.UserStatus = status;
    d.Stats = {{"ja", 4}, {"nein", 1}, {"offen", 7}};
    // Two events, 14 and 12. The last field has the form a datetime-local input takes as its
    // value.
    d.AllEvents = {{14, "07.06.2099 18:30 Uhr", "Sommerfest", "2099-06-07T18:30"},
                   {12, "01.05.2099 19:00 Uhr", "<b>Grillfest</b> & \"Co\"", "2099-05-01T19:00"}};
    // A guest name holds "<script>" so that the guest and member lists can be checked for
    // escaping.
    d.Guests = {{"5", "Anna <script>", "anna@example.test", "zugesagt"}, {"3", "Zora", "zora@example.test", "offen"}};
    d.Mitglieder = {{"5", "Anna <script>", "anna@example.test", false}, {"3", "Zora", "Default", true}};
    return d;
}

TEST(Templates, UseOnlyNamesTheCodeProvides) {
    for (const char* name : kTemplates) {
        const std::string text = readFile(templatePath(name));
        ASSERT_FALSE(text.empty()) << name;
        EXPECT_TRUE(text.starts_with("{{%AUTOESCAPE context=\"HTML\"}}")) << name;
        const auto unknown = view::unknownTemplateNames(text);
        std::string list;
        for (const auto& n : unknown) list += " " + n;
        EXPECT_TRUE(unknown.empty()) << name << " uses names nobody sets:" << list;
    }
}

TEST(Templates, MarkerScannerFindsEveryKindOfName) {
    struct Case {
        const char* text;
        std::vector<std::string> names;
    } cases[] = {
        {"{{%AUTOESCAPE context=\"HTML\"}}{{!Kommentar}}", {}},
        {"{{Foo}} {{ Bar }} {{Baz:none}} {{Foo}}", {"Foo", "Bar", "Baz"}},
        {"{{#Liste}}{{Liste_separator}}{{/Liste}}", {"Liste"}},
        {"{{#Liste_separator}}, {{/Liste_separator}}", {"Liste"}},
        {"{{>Teil}}", {"Teil"}},
        {"{{offen", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(view::templateMarkerNames(c.text), c.names) << c.text;
    // ID is accepted inside the AllEvents section, while the misspelled UserNmae is reported.
    EXPECT_EQ(view::unknownTemplateNames("{{UserName}}{{UserNmae}}{{#AllEvents}}{{ID}}{{/AllEvents}}"),
              std::vector<std::string>{"UserNmae"});
}

// Renders the overview for an administrator and checks each kind of form: its method, its exact
// set of field names, and whether it asks for confirmation.
TEST(Templates, OverviewFormsSendExactlyTheFieldsTheHandlersRead) {
    const auto forms = scanForms(render("index.html", adminPage()));
    using Names = std::set<std::string>;
    struct Case {
        const char* action;
        const char* method;
        Names fields;
        bool confirms;
    } cases[] = {
        {"/update", "post", {"event_id", "status"}, false},
        {"/admin/create-event", "post", {"title", "termin"}, false},
        {"/admin/edit-event", "post", {"event_id", "title", "termin"}, false},
        {"/admin/delete-event", "post", {"event_id"}, true},
        {"/admin/add-user", "post", {"name", "email", "is_admin", "event_id"}, false},
        {"/admin/edit-user", "post", {"user_id", "name", "email", "is_admin", "event_id"}, false},
        {"/admin/delete-user", "get", {"user_id", "event_id"}, true},
        {"/admin/erinnern", "post", {"event_id"}, false},
        // Without a feed address yet: making the first one replaces nothing.
        {"/kalender-adresse", "post", {"event_id"}, false},
    };
    for (const Case& c : cases) {
        // Some actions occur in several forms, so each action must appear at least once, and every
        // form with that action must match its case.
        const auto n = std::count_if(forms.begin(), forms.end(), [&](const Form& f) { return f.action == c.action; });
        EXPECT_GE(n, 1) << c.action;
        for (const Form& f : forms) {
            if (f.action != c.action) continue;
            EXPECT_EQ(f.method, c.method) << c.action;
            EXPECT_EQ(f.names(), c.fields) << c.action;
            // A form asks for confirmation exactly when its data-frage attribute is non-empty.
            EXPECT_EQ(!f.dataFrage.empty(), c.confirms) << c.action;
            // A hidden event_id must carry CurrentID, 12, so every action applies to the event
            // being shown.
            if (const Tag* e = f.control("event_id"); e && e->get("type") == "hidden") {
                EXPECT_EQ(e->get("value"), "12") << c.action << " carries the shown event";
            }
            if (const Tag* t = f.control("termin")) {
                EXPECT_EQ(t->get("type"), "datetime-local") << c.action;
            }
        }
    }
    // Every form is one of those above.
    for (const Form& f : forms)
        EXPECT_TRUE(
            std::any_of(std::begin(cases), std::end(cases), [&](const Case& c) { return f.action == c.action; }))
            << "unexpected form " << f.action;

    // The edit form is pre-filled from the AllEvents entry with ID 12. Its title attribute holds
    // the escaped text, because get returns the raw attribute text.
    for (const Form& f : forms) {
        if (f.action == "/admin/edit-event") {
            EXPECT_EQ(f.control("termin")->get("value"), "2099-05-01T19:00");
            EXPECT_EQ(f.control("title")->get("value"), "&lt;b&gt;Grillfest&lt;/b&gt; &amp; &quot;Co&quot;");
        }
        // Adding reports "ja" only for "1"; editing takes only a bare "on".
        if (f.action == "/admin/add-user") {
            EXPECT_EQ(f.control("is_admin")->get("value"), "1");
        }
        if (f.action == "/admin/edit-user") {
            EXPECT_FALSE(f.control("is_admin")->has("value"));
        }
        if (f.action == "/admin/delete-event") {
            // The confirmation question for deleting an event names that event.
            EXPECT_NE(f.dataFrage.find("Grillfest"), std::string::npos);
        }
        // Anna's delete form is the one with user_id 5; her name is escaped inside the question as
        // well.
        if (f.action == "/admin/delete-user" && f.control("user_id")->get("value") == "5") {
            EXPECT_NE(f.dataFrage.find("Anna &lt;script&gt;"), std::string::npos) << f.dataFrage;
        }
    }
}

// A known status gives exactly one button with aria-pressed="true", the one whose value equals the
// status. An empty or unknown status, such as "vielleicht", gives none. Every status button must
// carry true or false.
TEST(Templates, OverviewShowsTheCurrentAnswerAndEventAndEscapesValues) {
    struct Case {
        std::string status;
        std::string pressed;  // value of the one button marked, empty for none
    } cases[] = {{"zugesagt", "zugesagt"}, {"abgesagt", "abgesagt"}, {"offen", "offen"}, {"", ""}, {"vielleicht", ""}};
    for (const Case& c : cases) {
        const std::string html = render("index.html", adminPage(c.status));
        std::vector<std::string> pressed;
        for (const Tag& t : scanTags(html))
            if (t.name == "button" && t.get("name") == "status") {
                EXPECT_TRUE(t.get("aria-pressed") == "true" || t.get("aria-pressed") == "false") << c.status;
                if (t.get("aria-pressed") == "true") pressed.push_back(t.get("value"));
            }
        EXPECT_EQ(pressed, c.pressed.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.pressed})
            << "status '" << c.status << "'";
    }

    const std::string html = render("index.html", adminPage());
    // Only the link to the shown event, 12, is marked as the current page; event 14 gets a plain
    // link.
    EXPECT_EQ(count(html, "aria-current=\"page\""), 1u);
    EXPECT_NE(html.find("href=\"/?event_id=12\" aria-current=\"page\""), std::string::npos);
    EXPECT_NE(html.find("href=\"/?event_id=14\""), std::string::npos);
    EXPECT_NE(html.find("href=\"/admin/teilnehmerliste?event_id=12\""), std::string::npos);
    EXPECT_NE(html.find("href=\"/logout\""), std::string::npos);
    // The escaped title must appear, but its raw markup and the guest's raw "<script>" must not.
    EXPECT_EQ(html.find("<b>Grillfest"), std::string::npos) << "a title is text, not markup";
    EXPECT_EQ(html.find("<script>"), std::string::npos);
    EXPECT_NE(html.find("&lt;b&gt;Grillfest&lt;/b&gt; &amp; &quot;Co&quot;"), std::string::npos);
    // The answer counts 4, 1 and 7 each appear as element text.
    for (const char* figure : {">4<", ">1<", ">7<"}) EXPECT_NE(html.find(figure), std::string::npos) << figure;

    // A non-administrator without guest or member lists must see no link or form that leads to
    // /admin/.
    view::PageData member = adminPage();
    member.IsAdmin = false;
    member.Guests.clear();
    member.Mitglieder.clear();
    const std::string memberHtml = render("index.html", member);
    EXPECT_EQ(memberHtml.find("/admin/"), std::string::npos) << "no administration for members";
}

// With both feed addresses and three undecided people set, the overview shows the calendar links,
// the CSV exports and the reminder button with its count.
TEST(Templates, CalendarAndReminderElementsOnTheOverview) {
    view::PageData page = adminPage();
    const std::string secret(64, 'a');
    page.KalenderHttps = "https://treffen.example.org/kalender/" + secret + ".ics";
    page.KalenderWebcal = "webcal://treffen.example.org/kalender/" + secret + ".ics";
    page.Unentschlossene = 3;
    const std::string html = render("index.html", page);
    EXPECT_NE(html.find("href=\"/kalender.ics?event_id=12\""), std::string::npos);
    EXPECT_NE(html.find("href=\"" + page.KalenderWebcal + "\""), std::string::npos) << "the webcal link survives";
    EXPECT_NE(html.find("value=\"" + page.KalenderHttps + "\""), std::string::npos);
    EXPECT_NE(html.find("href=\"/admin/teilnehmerliste.csv?event_id=12\""), std::string::npos);
    EXPECT_NE(html.find("href=\"/admin/mitglieder.csv\""), std::string::npos);
    EXPECT_NE(html.find(">Unentschlossene erinnern (3)</button>"), std::string::npos);
    for (const Form& f : scanForms(html)) {
        if (f.action == "/kalender-adresse") {
            EXPECT_FALSE(f.dataFrage.empty()) << "replacing an address asks first";
        }
    }

    // A webcal address with anything but URL characters is not shown.
    page.KalenderWebcal = "webcal://x\"onmouseover=\"alert(1)/kalender/" + secret + ".ics";
    // The quote would break out of the href attribute, so the whole link must be missing, and with
    // it the secret that the https address also carries.
    const std::string spoilt = render("index.html", page);
    EXPECT_EQ(spoilt.find("onmouseover"), std::string::npos);
    EXPECT_EQ(spoilt.find(secret), std::string::npos);

    // With no feed addresses and a later time for the next reminder, the hint text appears, and
    // the reminder button is disabled and points to that hint.
    page.KalenderWebcal.clear();
    page.KalenderHttps.clear();
    page.NaechsteErinnerung = "18.12.2026 09:30 Uhr";
    const std::string waiting = render("index.html", page);
    EXPECT_NE(waiting.find("Die nächste Erinnerung ist ab 18.12.2026 09:30 Uhr möglich."), std::string::npos);
    EXPECT_NE(waiting.find(" disabled aria-describedby=\"erinnern-hinweis\">Unentschlossene erinnern (3)"),
              std::string::npos);
}

// The login page has two forms, one asking for name and email and one sending them with the code
// by post. The page also shows the group, the placeholder address and the version.
TEST(Templates, LoginPageOffersBothSteps) {
    view::PageData d;
    d.AppTitle = "Login";
    d.AppGruppe = "Klasse 10b";
    d.DummyEmail = "ohne-adresse@example.test";
    d.AppEmail = "absender@example.test";
    d.Version = "0.7 vom 24.04.2026_18:31";
    const std::string html = render("login.html", d);
    const auto forms = scanForms(html);
    ASSERT_EQ(forms.size(), 2u);
    EXPECT_EQ(forms[0].action, "/login");
    EXPECT_EQ(forms[0].names(), (std::set<std::string>{"name", "email"}));
    EXPECT_EQ(forms[1].action, "/verify");
    EXPECT_EQ(forms[1].method, "post");
    EXPECT_EQ(forms[1].names(), (std::set<std::string>{"name", "email", "code"}));
    for (const char* text : {"Klasse 10b", "ohne-adresse@example.test", "0.7 vom 24.04.2026_18:31"})
        EXPECT_NE(html.find(text), std::string::npos) << text;
    // Field messages are tied to their fields and announced.
    for (const Tag& t : scanTags(html)) {
        // Visible name and email inputs must refer to their message element through
        // aria-describedby. The hidden copies in the second form are left out of this check.
        if (t.name == "input" && (t.get("name") == "name" || t.get("name") == "email") && t.get("type") != "hidden") {
            const std::string target = t.get("name") + "-fehler";
            EXPECT_NE(t.get("aria-describedby").find(target), std::string::npos) << t.get("name");
        }
        // The message elements announce changes politely to screen readers.
        if (t.get("id") == "name-fehler" || t.get("id") == "email-fehler") {
            EXPECT_EQ(t.get("aria-live"), "polite");
        }
    }
}

// The error page escapes the error text and links back to "/". The list page inserts Txthtml
// unchanged, including its onclick and a "{{ .AppTitle }}" that is not expanded.
TEST(Templates, ErrorPageAndParticipantList) {
    view::PageData err;
    err.AppTitle = "Verwaltung";
    err.ErrorCode = velund::Error("550 <unbekannt@example.test>: mailbox unavailable");
    const std::string errorHtml = render("error.html", err);
    EXPECT_NE(errorHtml.find("550 &lt;unbekannt@example.test&gt;: mailbox unavailable"), std::string::npos);
    EXPECT_NE(errorHtml.find("href=\"/\""), std::string::npos);

    view::PageData liste;
    liste.AppTitle = "Teilnehmerliste";
    liste.Txthtml =
        "<h1>Teilnehmerliste</h1><title>.{{ .AppTitle }}</title>"
        "<button class='no-print' onclick='window.print()'>Seite drucken</button>"
        "<div class='container'><div class='spalte'><table border=1>\n<tr><td>01: A "
        "&lt;b&gt;</td></tr></table></div></div>";
    const std::string listHtml = render("liste.html", liste);
    EXPECT_NE(listHtml.find(liste.Txthtml), std::string::npos) << "the fragment goes in unchanged";
}

// Checks the template sources, not rendered pages: every script needs a src, there is no style
// element or style attribute, and there are no event handler attributes and no absolute or
// protocol-relative URLs. Every /static/ file a template refers to must exist.
TEST(Templates, NeedNoInlineScriptInlineStyleOrOtherSite) {
    for (const char* name : kTemplates) {
        const std::string text = readFile(templatePath(name));
        for (const Tag& t : scanTags(text)) {
            if (t.name == "script") {
                EXPECT_TRUE(t.has("src")) << name << ": inline script";
            }
            EXPECT_NE(t.name, "style") << name;
            for (const auto& [attr, value] : t.attrs) {
                EXPECT_NE(attr, "style") << name << ": <" << t.name << ">";
                // Requiring more than two characters lets an attribute named just "on" pass, while
                // one like "onclick" is flagged.
                EXPECT_FALSE(attr.size() > 2 && attr.starts_with("on")) << name << ": " << attr;
                EXPECT_FALSE(value.starts_with("http:") || value.starts_with("https:") || value.starts_with("//"))
                    << name << ": " << attr << "=" << value;
                if ((attr == "src" || attr == "href") && value.starts_with("/static/")) {
                    EXPECT_TRUE(std::filesystem::exists(sourceDir() + value)) << name << ": " << value;
                }
            }
        }
    }
    // The stylesheet must define the classes the list fragment uses, and it must load nothing
    // further through @import or url().
    const std::string css = readFile(sourceDir() + "/static/style.css");
    for (const char* cls : {".no-print", ".container", ".spalte"}) EXPECT_NE(css.find(cls), std::string::npos) << cls;
    EXPECT_EQ(css.find("@import"), std::string::npos);
    EXPECT_EQ(css.find("url("), std::string::npos);
}

}  // namespace
}  // namespace pagestest
