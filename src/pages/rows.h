#pragma once
// Reading stored rows into page records, and the answer counts of an event:
// the overview, the participant list and the administration read them the
// same way.

#include <cstdint>

#include "base/error.h"
#include "http/message.h"
#include "storage/db.h"
#include "view/page_data.h"

namespace pages {

// A record read from a row from the left. After the first field that cannot
// be read the rest stays empty, and error holds that field's failure.
template <class Record>
struct RowRead {
    Record record;
    velund::MaybeError error;
};

// Columns: id, termin (as the query shapes it), title. DateTime stays empty.
RowRead<view::Event> readEvent(const storage::Row& row);
// Columns: id, name, email, status; the id as decimal text.
RowRead<view::Guest> readGuest(const storage::Row& row);
// Columns: id, name, email, is_admin; the id as decimal text.
RowRead<view::Member> readMember(const storage::Row& row);

enum class Answer { Zugesagt, Abgesagt, Offen };

// How many registrations of the event carry the answer. The event id is
// bound as the caller has it: the participant list passes the form's text.
velund::Result<int64_t> countAnswers(storage::Pool& db, const storage::Arg& eventId, Answer answer);

// The stored date and title of an event (columns termin, title), bound as
// the caller has the id.
velund::Result<storage::Row> eventDateAndTitle(storage::Pool& db, const storage::Arg& eventId);

// eventDateAndTitle for a route about one event. Without the row the reply
// has been written: 404 "Treffen nicht gefunden" when there is no such
// event, else ERROR "DB-Fehler" and 401 "DB-Fehler".
std::optional<storage::Row> eventOrReply(storage::Pool& db, int64_t eventId, http::Response& w);

}  // namespace pages
