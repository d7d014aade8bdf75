// "Unentschlossene erinnern": one mail to every member with an address of
// their own who has not answered the event yet, at most once per event
// every twelve hours. The mails go through the mail queue; the reply does
// not wait for them.

#include <ctime>
#include <optional>
#include <string>

#include "admin/common.h"
#include "admin/handlers.h"
#include "auth/session.h"
#include "base/civil_time.h"
#include "base/text.h"
#include "logging/logger.h"
#include "pages/erinnerung.h"
#include "pages/links.h"
#include "pages/overview.h"
#include "pages/rows.h"

namespace admin {
namespace {

using detail::fill;
using velund::htmlEscape;

constexpr const char* kReminderSubject = "Erinnerung: %s";
constexpr const char* kReminderText =
    "\n\t\t\t\t\t<h3>Bist Du dabei?</h3>"
    "\n\t\t\t\t\t<p>Hallo!<br><br>Für <b>%s</b>&nbsp;<b>%s</b> hast Du noch nicht zu- oder abgesagt.</p>"
    "\n\t\t\t\t\t<p>Bitte sag kurz Bescheid, ob Du kommst: <a href=\"%s\">%s</a></p>"
    "\n\t\t\t\t";

}  // namespace

void handleAdminErinnern(context::App& app, const http::Request& r, http::Response& w) {
    LOG_DEBUG("handleAdminErinnern startet", "r.Method", r.method());
    const std::string eventText = r.formValue("event_id");
    const std::optional<int64_t> signedIn = auth::signedInOrRedirect(app, r, w, auth::SessionEntry::Omit);
    if (!signedIn) return;
    const int64_t userId = *signedIn;
    if (!detail::requireAdmin(app, w, userId)) return;
    const std::optional<int64_t> eventId = pages::readLeadingInt(eventText);
    const std::string back = "/?event_id=" + (eventId ? std::to_string(*eventId) : std::string());
    // Mails go out only on a form post, never on a followed link.
    if (!detail::isPost(r) || !eventId) {
        http::redirect(w, back);
        return;
    }

    const std::optional<storage::Row> event = pages::eventOrReply(*app.db, *eventId, w);
    if (!event) return;
    auto termin = event->time(0);
    const std::string title = event->isNull(1) ? std::string() : event->text(1).ok() ? *event->text(1) : "";
    const std::string when = termin ? velund::germanText(*termin) + " Uhr" : std::string();

    auto recipients = pages::erinnerung::undecidedAddresses(*app.db, *eventId);
    if (!recipients) {
        LOG_ERROR("DB-Fehler", recipients.error());
        http::error(w, "DB-Fehler", 401);
        return;
    }
    // With nobody left to remind, the slot stays free.
    if (recipients->empty()) {
        http::redirect(w, back + "&erinnert=0#erinnern");
        return;
    }
    auto claimed = pages::erinnerung::claimSlot(*app.db, *eventId, std::time(nullptr));
    if (!claimed) {
        LOG_ERROR("DB-Fehler", claimed.error());
        http::error(w, "DB-Fehler", 401);
        return;
    }
    if (!*claimed) {
        // The page shows from when the next reminder is possible.
        http::redirect(w, back + "#erinnern");
        return;
    }

    const std::string link = pages::eventLink(pages::portalLinks(app, r), *eventId);
    const std::string betreff = fill(kReminderSubject, {title});
    const std::string inhalt = fill(kReminderText, {when, htmlEscape(title), link, link});
    for (const std::string& to : *recipients) app.sendMailInBackground(to, betreff, inhalt);
    LOG_INFO("Unentschlossene erinnert", "event_id", *eventId, "Empfänger", static_cast<int64_t>(recipients->size()));
    http::redirect(w, back + "&erinnert=" + std::to_string(recipients->size()) + "#erinnern");
}

}  // namespace admin
