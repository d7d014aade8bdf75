// The overview: the coming events, the shown event's counts and the member's
// own answer; for administrators also who answered and all members.

#include <chrono>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "auth/session.h"
#include "base/civil_time.h"
#include "context/settings.h"
#include "logging/logger.h"
#include "pages/handlers.h"
#include "pages/overview.h"
#include "pages/overview_extras.h"
#include "view/page_data.h"
#include "view/render.h"
#include "storage/db.h"

namespace pages {
namespace {

constexpr const char* kTemplate = "templates/index.html";

constexpr std::string_view kSelectEvents =
    "SELECT id, DATE_FORMAT(termin, '%d.%m.%Y %H:%i Uhr'), title FROM events WHERE termin > ? ORDER BY termin DESC;";
constexpr std::string_view kSelectEventTitle = "SELECT title FROM events WHERE id = ?";
constexpr std::string_view kSelectUserName = "SELECT name FROM users WHERE id = ?";
constexpr std::string_view kSelectUserID = "SELECT id FROM users WHERE id = ?";
constexpr std::string_view kSelectUserStatus =
    "SELECT status FROM registrations WHERE event_id = ? AND user_id = ?";
constexpr std::string_view kCountZugesagt =
    "SELECT COUNT(*) FROM registrations WHERE event_id = ? AND status = 'zugesagt'";
constexpr std::string_view kCountAbgesagt =
    "SELECT COUNT(*) FROM registrations WHERE event_id = ? AND status = 'abgesagt'";
constexpr std::string_view kCountOffen = "SELECT COUNT(*) FROM registrations WHERE event_id = ? AND status = 'offen'";
// Joined with an event id this handler parsed into an integer itself.
constexpr std::string_view kSelectGuestsHead =
    "SELECT u.id, u.name, u.email, r.status FROM users u JOIN registrations r ON u.id = r.user_id WHERE r.event_id = ";
constexpr std::string_view kSelectGuestsTail = " order by u.name";
constexpr std::string_view kSelectMembers = "SELECT id, name, email, is_admin FROM users order by Name";

// Reads the fields of a list row from the left; after the first field that
// cannot be read, the rest of the row stays empty.
class RowScan {
public:
    explicit RowScan(const storage::Row& row) : row_(row) {}

    void text(size_t i, std::string& out) { read(row_.text(i), out); }
    void integer(size_t i, int64_t& out) { read(row_.integer(i), out); }
    void boolean(size_t i, bool& out) { read(row_.boolean(i), out); }
    // Ids are listed as decimal text.
    void idText(size_t i, std::string& out) {
        int64_t id = 0;
        integer(i, id);
        if (ok_) out = std::to_string(id);
    }

private:
    template <class T>
    void read(velund::Result<T> value, T& out) {
        if (!ok_) return;
        if (!value) {
            ok_ = false;
            return;
        }
        out = std::move(*value);
    }

    const storage::Row& row_;
    bool ok_ = true;
};

// A single-value query of the overview: a failure, also no row, is logged
// and leaves the field as it is.
template <class T, class Read>
void readSingle(storage::Pool& db, std::string_view sql, const std::vector<storage::Arg>& args, T& field,
                Read read) {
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

// "07.06.2026 18:30 Uhr" -> "2026-06-07T18:30"
std::string dateTimeOf(const std::string& termin) {
    if (termin.size() < 16) return {};
    return termin.substr(6, 4) + "-" + termin.substr(3, 2) + "-" + termin.substr(0, 2) + "T" + termin.substr(11, 5);
}

// The events from the threshold on, latest date first, and the highest id
// among them (0 when none).
std::pair<std::vector<view::Event>, int64_t> offeredEvents(storage::Pool& db, const std::string& threshold) {
    std::vector<view::Event> events;
    int64_t maxID = 0;
    auto rows = db.query(kSelectEvents, {threshold});
    if (!rows) {
        LOG_ERROR("DB-Fehler", rows.error());
        return {std::move(events), maxID};
    }
    for (const storage::Row& row : rows->rows) {
        view::Event e;
        RowScan scan(row);
        scan.integer(0, e.ID);
        scan.text(1, e.Termin);
        scan.text(2, e.Title);
        e.DateTime = dateTimeOf(e.Termin);
        if (e.ID > maxID) maxID = e.ID;
        events.push_back(std::move(e));
    }
    return {std::move(events), maxID};
}

velund::MaybeError readGuests(storage::Pool& db, int64_t eventID, std::vector<view::Guest>& guests) {
    std::string sql(kSelectGuestsHead);
    sql += std::to_string(eventID);
    sql += kSelectGuestsTail;
    auto rows = db.query(sql);
    if (!rows) return rows.error();
    for (const storage::Row& row : rows->rows) {
        view::Guest g;
        RowScan scan(row);
        scan.idText(0, g.ID);
        scan.text(1, g.Name);
        scan.text(2, g.EMail);
        scan.text(3, g.Status);
        guests.push_back(std::move(g));
    }
    return std::nullopt;
}

velund::MaybeError readMembers(storage::Pool& db, std::vector<view::Member>& members) {
    auto rows = db.query(kSelectMembers);
    if (!rows) return rows.error();
    for (const storage::Row& row : rows->rows) {
        view::Member m;
        RowScan scan(row);
        scan.idText(0, m.ID);
        scan.text(1, m.Name);
        scan.text(2, m.EMail);
        scan.boolean(3, m.IsAdmin);
        members.push_back(std::move(m));
    }
    return std::nullopt;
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
        if (value < (kMin + d) / 10) return std::nullopt;
        value = value * 10 - d;
    }
    if (digits == 0) return std::nullopt;
    if (negative) return value;
    if (value == kMin) return std::nullopt;
    return -value;
}

velund::CivilTime dayBefore(const velund::CivilTime& t) {
    using namespace std::chrono;
    const year_month_day ymd{year{t.year}, month{static_cast<unsigned>(t.month)}, day{static_cast<unsigned>(t.day)}};
    const year_month_day before{sys_days{ymd} - days{1}};
    velund::CivilTime out = t;
    out.year = static_cast<int>(before.year());
    out.month = static_cast<int>(static_cast<unsigned>(before.month()));
    out.day = static_cast<int>(static_cast<unsigned>(before.day()));
    return out;
}

void handleIndex(context::App& app, const http::Request& r, http::Response& w) {
    LOG_DEBUG("handleIndex startet", "r.Method", std::string(r.method()));
    if (app.portal.learn(r.host())) LOG_DEBUG("handleIndex", "AppURL", app.portal.get());

    const std::optional<int64_t> signedIn = auth::signedInOrRedirect(app, r, w);
    if (!signedIn) return;
    const int64_t userID = *signedIn;
    storage::Pool& db = *app.db;

    const std::string threshold = velund::minuteText(dayBefore(velund::localNow()));
    auto [events, maxID] = offeredEvents(db, threshold);

    int64_t eventID = maxID;
    const std::string requested = r.queryValue("event_id");
    if (!requested.empty()) {
        if (const auto id = readLeadingInt(requested)) eventID = *id;
    }

    view::PageData data;
    data.AppEmail = app.settings.smtp.email;
    data.DummyEmail = app.settings.AppDummymail;
    data.AppTitle = "Verwaltung";
    data.AppGruppe = app.settings.AppGruppenname;
    data.AllEvents = std::move(events);
    data.CurrentID = eventID;

    int64_t countJa = 0, countNein = 0, countOffen = 0;
    readSingle(db, kSelectEventTitle, {eventID}, data.EventTitle, asText);
    readSingle(db, kSelectUserName, {userID}, data.UserName, asText);
    readSingle(db, kSelectUserID, {userID}, data.UserID, asInteger);
    readSingle(db, kSelectUserStatus, {eventID, userID}, data.UserStatus, asText);
    data.IsAdmin = auth::checkAdmin(app, userID);
    readSingle(db, kCountZugesagt, {eventID}, countJa, asInteger);
    readSingle(db, kCountAbgesagt, {eventID}, countNein, asInteger);
    readSingle(db, kCountOffen, {eventID}, countOffen, asInteger);
    data.Stats = {{"ja", countJa}, {"nein", countNein}, {"offen", countOffen}};

    if (data.IsAdmin) {
        velund::MaybeError failed = readGuests(db, eventID, data.Guests);
        if (!failed) failed = readMembers(db, data.Mitglieder);
        if (failed) {
            LOG_ERROR("DB-Fehler ", *failed);
            http::error(w, "DB-Fehler", 401);
            return;
        }
    }

    fillKalenderUndErinnerung(app, r, data);
    view::renderPage(w, kTemplate, data);
}

}  // namespace pages
