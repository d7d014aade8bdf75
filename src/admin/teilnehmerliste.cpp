// The printable participant list of one event: heading, the three counts and
// one numbered table per answer. The server builds the whole fragment; the
// template only frames it.

#include <cstdio>
#include <string>

#include "admin/common.h"
#include "admin/handlers.h"
#include "auth/base_page.h"
#include "auth/session.h"
#include "base/civil_time.h"
#include "base/text.h"
#include "logging/logger.h"
#include "pages/overview.h"
#include "pages/rows.h"
#include "view/page_data.h"
#include "view/render.h"

namespace admin {
namespace {

using velund::htmlEscape;

// Joins users with their registrations for one event, ordered by name, so each Column numbers its
// rows in name order. A member with no registration row for the event does not appear in any
// table.
constexpr const char* kSelectParticipants =
    "SELECT u.id, u.name, u.email, r.status FROM users u JOIN registrations r ON u.id = r.user_id "
    "WHERE r.event_id = ? order by u.name;";

// One answer's table: its rows, numbered from 01 in name order.
struct Column {
    // Only the pointer is kept, not a copy. Every caller below passes a string literal, which
    // outlives the Column.
    explicit Column(const char* tableOpening) : opening(tableOpening) {}

    const char* opening;
    // Raised before formatting, so the first row reads "01: ". The format only pads, so row 100
    // reads "100: ".
    int count = 0;
    std::string rows;

    void add(const std::string& name, const std::string& email) {
        char number[24];
        // 24 bytes hold any int plus ": " and the terminator, so snprintf never truncates here.
        std::snprintf(number, sizeof number, "%02d: ", ++count);
        rows += "\n<tr><td>";
        rows += number;
        rows += htmlEscape(name);
        rows += "</td><td>";
        rows += htmlEscape(email);
        rows += "</td></tr>";
    }

    // An answer with no rows still gets one "keine" row, so its column never renders as an empty
    // table.
    std::string table() const {
        return std::string(opening) + (rows.empty() ? "\n<tr><td colspan=2>keine</td></tr>" : rows) + "\n</table>";
    }
};

// A count that cannot be read is shown as 0.
int64_t count(context::App& app, const std::string& eventId, pages::Answer answer) {
    // A failed count becomes 0, so the page still renders; the three counts then disagree with the
    // tables only in the affected answer.
    auto n = pages::countAnswers(*app.db, eventId, answer);
    return n ? *n : 0;
}

}  // namespace

void handleAdminTeilnehmerliste(context::App& app, const http::Request& r, http::Response& w) {
    LOG_DEBUG("handleTeilnehmerliste startet", "r.Method", r.method());
    const std::string eventId = r.formValue("event_id");
    auto session = auth::checkUser(app, r);
    // 0 stands for "no session" only in the debug line below. Without a session the handler
    // redirects before using it.
    const int64_t userId = session ? session->userId : 0;
    LOG_DEBUG("handleTeilnehmerliste", logging::group("Event", {logging::attr("UserSitzung", std::to_string(userId)),
                                                                logging::attr("event_id", eventId)}));
    if (!session) {
        auth::redirectToLogin(w);
        return;
    }
    // When the check fails, the handler stops here and writes nothing more itself.
    if (!detail::requireAdmin(app, w, userId)) return;

    view::PageData data = auth::basePage(app, "Teilnehmerliste");
    // Only for the download link beside the list.
    if (auto id = pages::readLeadingInt(eventId)) data.CurrentID = *id;

    // Unreadable values stay unset: the zero date, an empty title, 0.
    velund::CivilTime termin = velund::kZeroTime;
    std::string title;
    if (auto row = pages::eventDateAndTitle(*app.db, eventId)) {
        // The title is read only when the date could be read. A row with an unreadable date leaves
        // both the zero date and an empty title.
        if (auto t = row->time(0)) {
            termin = *t;
            if (auto text = row->text(1)) title = *text;
        }
    }
    // These counts come from separate queries, not from the rows listed below. A status other than
    // the three still reaches the tables' loop but lands in no table.
    const int64_t zugesagt = count(app, eventId, pages::Answer::Zugesagt);
    const int64_t abgesagt = count(app, eventId, pages::Answer::Abgesagt);
    const int64_t offen = count(app, eventId, pages::Answer::Offen);

    // The head block sits inside the fragment, after the headings; its title
    // element is sent literally, braces and all.
    std::string txthtml = "<h1>Teilnehmerliste</h1>";
    txthtml += "<h2>" + velund::germanText(termin) + " " + htmlEscape(title) + "</h2>";
    txthtml +=
        "<head>"
        "<meta charset='UTF-8'>"
        "<meta name='viewport' content='width=device-width, initial-scale=1.0'>"
        "<title>.{{ .AppTitle }}</title>"
        "<link rel='stylesheet' href='/static/style.css'>"
        "</head>"
        "<body>"
        "<button class='no-print' onclick='window.print()'>Seite drucken</button>"
        "<button class='no-print' onclick='history.back()'><- zurück</button>"
        "<table>"
        "<tr><th colspan=2>Zusammenfassung</th></tr>";
    txthtml += "<tr><td>Zusagen</td><td>" + std::to_string(zugesagt) + "</td></tr>";
    txthtml += "<tr><td>Absagen</td><td>" + std::to_string(abgesagt) + "</td></tr>";
    txthtml += "<tr><td>Unentschlossen</td><td>" + std::to_string(offen) + " </td></tr>";
    txthtml += "</table>";

    // A failed query answers 401 "DB-Fehler". The fragment built so far is dropped and no page is
    // rendered.
    auto participants = app.db->query(kSelectParticipants, {eventId});
    if (!participants) {
        LOG_ERROR("DB-Fehler ", participants.error());
        http::error(w, "DB-Fehler", 401);
        return;
    }
    Column zusagen{"<table border=1>\n<tr><th colspan=2>Zusagen</th></tr>"};
    Column absagen{"<table border=1>\n<tr><th colspan=2>Absagen</th></tr>"};
    Column unentschlossen{"<table border=1>\n<tr><th colspan=2>Unentschlossene</th></tr>"};
    // The first row that cannot be read aborts the whole page with the same 401. Earlier rows are
    // not shown.
    for (const storage::Row& row : participants->rows) {
        const auto [guest, error] = pages::readGuest(row);
        if (error) {
            LOG_ERROR("DB-Fehler ", *error);
            http::error(w, "DB-Fehler", 401);
            return;
        }
        // Any other status is counted nowhere and listed nowhere.
        if (guest.Status == "zugesagt")
            zusagen.add(guest.Name, guest.EMail);
        else if (guest.Status == "abgesagt")
            absagen.add(guest.Name, guest.EMail);
        else if (guest.Status == "offen")
            unentschlossen.add(guest.Name, guest.EMail);
    }

    txthtml += "<div class='container'>";
    txthtml += "<div class='spalte'>" + zusagen.table() + "</div>";
    txthtml += "<div class='spalte'>" + absagen.table() + "</div>";
    txthtml += "<div class='spalte'>" + unentschlossen.table() + "</div>";
    txthtml += "</div>";

    LOG_DEBUG("Tabelle", "txthtml", txthtml);
    // Names, addresses and the title were escaped above with htmlEscape. The finished fragment is
    // handed to the template whole.
    data.Txthtml = std::move(txthtml);
    view::renderPage(w, "templates/liste.html", data);
}

}  // namespace admin
