/*
 * Turns result rows into page records and runs per-event queries that several pages share. Each
 * read function walks the columns from left to right through a RowScan, which stops copying at the
 * first failing column and returns that failure with the partly filled record. countAnswers picks
 * one of three fixed count queries by the Answer value. eventOrReply wraps the date-and-title
 * query so that a route can reply itself: 404 for a missing event, an error reply for other
 * database failures.
 */
#include "pages/rows.h"

#include <string>
#include <string_view>
#include <utility>

#include "logging/logger.h"

namespace pages {
namespace {

constexpr std::string_view kSelectEvent = "SELECT termin, title FROM events WHERE id = ?";
constexpr std::string_view kCountZugesagt =
    "SELECT COUNT(*) FROM registrations WHERE event_id = ? AND status = 'zugesagt'";
constexpr std::string_view kCountAbgesagt =
    "SELECT COUNT(*) FROM registrations WHERE event_id = ? AND status = 'abgesagt'";
constexpr std::string_view kCountOffen = "SELECT COUNT(*) FROM registrations WHERE event_id = ? AND status = 'offen'";

// Reads the fields of a row from the left and stops at the first failure.
class RowScan {
public:
    // Holds a reference to the row, so a RowScan must not outlive it.
    explicit RowScan(const storage::Row& row) : row_(row) {}

    void text(size_t i, std::string& out) { read(row_.text(i), out); }
    void integer(size_t i, int64_t& out) { read(row_.integer(i), out); }
    void boolean(size_t i, bool& out) { read(row_.boolean(i), out); }
    // Ids are listed as decimal text.
    void idText(size_t i, std::string& out) {
        int64_t id = 0;
        integer(i, id);
        // After a failed read, out keeps its old value instead of becoming "0".
        if (!error_) out = std::to_string(id);
    }

    // Callable only on an rvalue, as in std::move(scan).error(), because it moves the stored
    // failure out.
    velund::MaybeError error() && { return std::move(error_); }

private:
    template <class T>
    void read(velund::Result<T> value, T& out) {
        // Once a failure is held, later reads are skipped: after a failed column 1, the fields of
        // columns 2 and 3 keep their defaults.
        if (error_) return;
        if (!value) {
            error_ = value.error();
            return;
        }
        out = std::move(*value);
    }

    const storage::Row& row_;
    velund::MaybeError error_;
};

}  // namespace

RowRead<view::Event> readEvent(const storage::Row& row) {
    view::Event e;
    RowScan scan(row);
    scan.integer(0, e.ID);
    scan.text(1, e.Termin);
    scan.text(2, e.Title);
    return {std::move(e), std::move(scan).error()};
}

RowRead<view::Guest> readGuest(const storage::Row& row) {
    view::Guest g;
    RowScan scan(row);
    scan.idText(0, g.ID);
    scan.text(1, g.Name);
    scan.text(2, g.EMail);
    scan.text(3, g.Status);
    return {std::move(g), std::move(scan).error()};
}

RowRead<view::Member> readMember(const storage::Row& row) {
    view::Member m;
    RowScan scan(row);
    scan.idText(0, m.ID);
    scan.text(1, m.Name);
    scan.text(2, m.EMail);
    scan.boolean(3, m.IsAdmin);
    return {std::move(m), std::move(scan).error()};
}

velund::Result<int64_t> countAnswers(storage::Pool& db, const storage::Arg& eventId, Answer answer) {
    // Any Answer other than Zugesagt or Abgesagt uses the 'offen' query.
    const std::string_view sql = answer == Answer::Zugesagt   ? kCountZugesagt
                                 : answer == Answer::Abgesagt ? kCountAbgesagt
                                                              : kCountOffen;
    auto row = db.queryRow(sql, {eventId});
    if (!row) return row.error();
    return row->integer(0);
}

velund::Result<storage::Row> eventDateAndTitle(storage::Pool& db, const storage::Arg& eventId) {
    return db.queryRow(kSelectEvent, {eventId});
}

std::optional<storage::Row> eventOrReply(storage::Pool& db, int64_t eventId, http::Response& w) {
    auto row = eventDateAndTitle(db, eventId);
    if (row) return std::move(*row);
    // Only the storage layer's no-rows failure, recognised by its text equalling kNoRows, counts
    // as an unknown event.
    if (row.error().text == storage::kNoRows) {
        http::error(w, "Treffen nicht gefunden", 404);
        return std::nullopt;
    }
    LOG_ERROR("DB-Fehler", row.error());
    http::error(w, "DB-Fehler", 401);
    return std::nullopt;
}

}  // namespace pages
