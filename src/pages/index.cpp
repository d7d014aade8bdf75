// The overview: the coming events, the shown event's counts and the member's
// own answer; for administrators also who answered and all members.

#include <chrono>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "auth/base_page.h"
#include "auth/session.h"
#include "base/civil_time.h"
#include "logging/logger.h"
#include "pages/handlers.h"
#include "pages/overview.h"
#include "pages/overview_extras.h"
#include "pages/rows.h"
#include "storage/db.h"
#include "view/page_data.h"
#include "view/render.h"

namespace pages {
namespace {

constexpr const char* kTemplate = "templates/index.html";

// termin is compared with the text from minuteText and formatted for display; dateTimeOf slices
// this exact shape, so a change to the format string needs a matching change there.
constexpr std::string_view kSelectEvents =
    "SELECT id, DATE_FORMAT(termin, '%d.%m.%Y %H:%i Uhr'), title FROM events WHERE termin > ? ORDER BY termin DESC;";
constexpr std::string_view kSelectEventTitle = "SELECT title FROM events WHERE id = ?";
constexpr std::string_view kSelectUserName = "SELECT name FROM users WHERE id = ?";
constexpr std::string_view kSelectUserID = "SELECT id FROM users WHERE id = ?";
constexpr std::string_view kSelectUserStatus = "SELECT status FROM registrations WHERE event_id = ? AND user_id = ?";
// Joined with an event id this handler parsed into an integer itself.
constexpr std::string_view kSelectGuestsHead =
    "SELECT u.id, u.name, u.email, r.status FROM users u JOIN registrations r ON u.id = r.user_id WHERE r.event_id = ";
constexpr std::string_view kSelectGuestsTail = " order by u.name";
constexpr std::string_view kSelectMembers = "SELECT id, name, email, is_admin FROM users order by Name";

// A single-value query of the overview: a failure, also no row, is logged
// and leaves the field as it is.
template <class T, class Read>
void readSingle(storage::Pool& db, std::string_view sql, const std::vector<storage::Arg>& args, T& field, Read read) {
    // The read lambda converts column 0; if it cannot, that failure is logged too and field keeps
    // its previous value.
    auto row = db.queryRow(sql, args);
    if (!row) {
        LOG_ERROR("DB-Fehler", row.error());
        return;
    }
    auto value = read(*row);
    if (!value) {
        LOG_ERROR("DB-Fehler", value.error());
        return;
    }
    field = std::move(*value);
}

const auto asText = [](const storage::Row& row) { return row.text(0); };
const auto asInteger = [](const storage::Row& row) { return row.integer(0); };

// An answer count of the shown event; a failure is logged and counts 0.
int64_t answerCount(storage::Pool& db, int64_t eventID, Answer answer) {
    auto n = countAnswers(db, eventID, answer);
    if (!n) {
        LOG_ERROR("DB-Fehler", n.error());
        return 0;
    }
    return *n;
}

// "07.06.2026 18:30 Uhr" -> "2026-06-07T18:30"
std::string dateTimeOf(const std::string& termin) {
    // Shorter input, such as a Termin left empty by a failed readEvent, yields an empty DateTime
    // instead of reaching substr past the end.
    if (termin.size() < 16) return {};
    // Fixed positions of the DD.MM.YYYY HH:MM layout: in "07.06.2026 18:30 Uhr", offset 6 gives
    // 2026, offset 3 gives 06, offset 0 gives 07 and offset 11 gives 18:30.
    return termin.substr(6, 4) + "-" + termin.substr(3, 2) + "-" + termin.substr(0, 2) + "T" + termin.substr(11, 5);
}

// The events from the threshold on, latest date first, and the highest id
// among them (0 when none).
std::pair<std::vector<view::Event>, int64_t> offeredEvents(storage::Pool& db, const std::string& threshold) {
    std::vector<view::Event> events;
    // Highest id, not latest date: with id 4 next week and id 9 tomorrow, maxID is 9, although the
    // list starts with 4.
    int64_t maxID = 0;
    auto rows = db.query(kSelectEvents, {threshold});
    if (!rows) {
        LOG_ERROR("DB-Fehler", rows.error());
        // A failed query still lets the page render, with no events and maxID 0.
        return {std::move(events), maxID};
    }
    for (const storage::Row& row : rows->rows) {
        // A field that cannot be read stays empty; the event is still listed.
        view::Event e = readEvent(row).record;
        e.DateTime = dateTimeOf(e.Termin);
        if (e.ID > maxID) maxID = e.ID;
        events.push_back(std::move(e));
    }
    return {std::move(events), maxID};
}

velund::Result<std::vector<view::Guest>> readGuests(storage::Pool& db, int64_t eventID) {
    std::string sql(kSelectGuestsHead);
    // eventID is already an int64, so to_string yields only an optional minus sign and digits.
    sql += std::to_string(eventID);
    sql += kSelectGuestsTail;
    auto rows = db.query(sql);
    if (!rows) return rows.error();
    std::vector<view::Guest> guests;
    for (const storage::Row& row : rows->rows) guests.push_back(readGuest(row).record);
    return guests;
}

velund::Result<std::vector<view::Member>> readMembers(storage::Pool& db) {
    auto rows = db.query(kSelectMembers);
    if (!rows) return rows.error();
    std::vector<view::Member> members;
    for (const storage::Row& row : rows->rows) members.push_back(readMember(row).record);
    return members;
}

}  // namespace

std::optional<int64_t> readLeadingInt(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Accumulated as a negative number, whose range reaches one further.
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    int64_t value = 0;
    size_t digits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
        const int d = text[i] - '0';
        // (kMin + d) / 10 rounds toward zero, so this rejects exactly the steps where value * 10 -
        // d would fall below kMin; "+12abc" reads as 12.
        if (value < (kMin + d) / 10) return std::nullopt;
        value = value * 10 - d;
    }
    if (digits == 0) return std::nullopt;
    if (negative) return value;
    // kMin has no positive counterpart: "9223372036854775808" ends here as nothing, while
    // "-9223372036854775808" already returned kMin above.
    if (value == kMin) return std::nullopt;
    return -value;
}

velund::CivilTime dayBefore(const velund::CivilTime& t) {
    using namespace std::chrono;
    const year_month_day ymd{year{t.year}, month{static_cast<unsigned>(t.month)}, day{static_cast<unsigned>(t.day)}};
    // Subtracting whole days on sys_days crosses month and year ends: 1 March 2024 becomes 29
    // February 2024, and 1 January 2026 becomes 31 December 2025. Hour and minute are kept from t.
    const year_month_day before{sys_days{ymd} - days{1}};
    velund::CivilTime out = t;
    out.year = static_cast<int>(before.year());
    out.month = static_cast<int>(static_cast<unsigned>(before.month()));
    out.day = static_cast<int>(static_cast<unsigned>(before.day()));
    return out;
}

void handleIndex(context::App& app, const http::Request& r, http::Response& w) {
    LOG_DEBUG("handleIndex startet", "r.Method", std::string(r.method()));
    // The new portal address is logged only when learn reports true.
    if (app.portal.learn(r.host())) LOG_DEBUG("handleIndex", "AppURL", app.portal.get());

    const std::optional<int64_t> signedIn = auth::signedInOrRedirect(app, r, w);
    if (!signedIn) return;
    const int64_t userID = *signedIn;
    storage::Pool& db = *app.db;

    // Events after this same clock time yesterday are offered, so an event stays listed for about
    // a day after it starts.
    const std::string threshold = velund::minuteText(dayBefore(velund::localNow()));
    auto [events, maxID] = offeredEvents(db, threshold);

    // The default shown event is the highest listed id. An event_id that readLeadingInt rejects,
    // such as "abc", keeps that default, while "12x" gives 12. With no events and no parameter the
    // id stays 0, and every per-event read below finds nothing.
    int64_t eventID = maxID;
    const std::string requested = r.queryValue("event_id");
    if (!requested.empty()) {
        if (const auto id = readLeadingInt(requested)) eventID = *id;
    }

    view::PageData data = auth::basePage(app, "Verwaltung");
    data.AllEvents = std::move(events);
    data.CurrentID = eventID;

    // Each failed read leaves its field at its previous value. UserID has to be read here, before
    // fillKalenderUndErinnerung depends on it.
    readSingle(db, kSelectEventTitle, {eventID}, data.EventTitle, asText);
    readSingle(db, kSelectUserName, {userID}, data.UserName, asText);
    readSingle(db, kSelectUserID, {userID}, data.UserID, asInteger);
    readSingle(db, kSelectUserStatus, {eventID, userID}, data.UserStatus, asText);
    data.IsAdmin = auth::checkAdmin(app, userID);
    const int64_t countJa = answerCount(db, eventID, Answer::Zugesagt);
    const int64_t countNein = answerCount(db, eventID, Answer::Abgesagt);
    const int64_t countOffen = answerCount(db, eventID, Answer::Offen);
    data.Stats = {{"ja", countJa}, {"nein", countNein}, {"offen", countOffen}};

    if (data.IsAdmin) {
        auto guests = readGuests(db, eventID);
        // Members are read only if the guests were read; otherwise the guests' error is carried
        // forward, so the single check below covers both reads and no page is rendered when either
        // fails.
        auto members = guests ? readMembers(db) : velund::Result<std::vector<view::Member>>(guests.error());
        if (!members) {
            LOG_ERROR("DB-Fehler ", members.error());
            http::error(w, "DB-Fehler", 401);
            return;
        }
        // Both results are moved only after both are known to have succeeded.
        data.Guests = std::move(*guests);
        data.Mitglieder = std::move(*members);
    }

    fillKalenderUndErinnerung(app, r, data);
    view::renderPage(w, kTemplate, data);
}

}  // namespace pages
