// "/verify": name, address and one-time code in, a session out.

#include <string>

#include "auth/attempts.h"
#include "auth/handlers.h"
#include "auth/registration.h"
#include "auth/session.h"
#include "base/civil_time.h"
#include "logging/logger.h"

namespace auth {
namespace {

constexpr const char* kSelectMember = "SELECT id FROM users WHERE email = ? AND name = ?";
constexpr const char* kSelectCodeHolder = "SELECT id FROM users WHERE email = ? AND otp_code = ? AND otp_expiry > ?";
constexpr const char* kVoidCode = "UPDATE users SET otp_code = NULL WHERE id = ?";
constexpr const char* kSelectNewestEvent = "SELECT MAX(id) FROM events";
constexpr const char* kSelectEntry = "SELECT EXISTS(SELECT 1 FROM registrations WHERE event_id = ? AND user_id = ?)";
constexpr const char* kInsertEntry = "INSERT INTO registrations (event_id, user_id, status) VALUES (?, ?, 'offen')";

constexpr const char* kMsgNoMember = "Kombination aus Name und E-Mail nicht vorhanden";
constexpr const char* kMsgBadCode = "Code falsch oder abgelaufen";

velund::Result<int64_t> queryId(context::App& app, const char* sql, const std::vector<storage::Arg>& args) {
    auto row = app.db->queryRow(sql, args);
    if (!row) return row.error();
    return row->integer(0);
}

// The code holder: the member with this address whose stored code matches
// and is still valid. An empty code never matches, whatever is stored.
velund::Result<int64_t> findCodeHolder(context::App& app, const std::string& email, const std::string& code) {
    if (code.empty()) return velund::Error(std::string(storage::kNoRows));
    return queryId(app, kSelectCodeHolder, {email, code, velund::minuteText(velund::localNow())});
}

// Counts a wrong code against the member; the fifth voids the stored code,
// the hour's last allowed one locks the member out for the rest of the hour.
void countFailure(context::App& app, int64_t memberId) {
    auto failure = codeAttempts().recordFailure(memberId);
    if (failure.codeVoided) {
        LOG_INFO("Einmal-Code nach zu vielen Fehlversuchen ungültig", "user_id", memberId);
        auto voided = app.db->exec(kVoidCode, {memberId});
        if (!voided) LOG_ERROR("DB-Fehler", voided.error());
    }
    if (failure.locked) LOG_INFO("Code-Prüfung für eine Stunde gesperrt", "user_id", memberId);
}

// Enters the member as "offen" for the newest event unless it has an entry
// there already. The sign-in does not depend on it.
void enterForNewestEvent(context::App& app, int64_t holderId) {
    auto newest = queryId(app, kSelectNewestEvent, {});
    if (!newest || *newest <= 0) return;
    auto exists = queryId(app, kSelectEntry, {*newest, holderId});
    if (exists && *exists != 0) return;
    auto inserted = app.db->exec(kInsertEntry, {*newest, holderId});
    if (!inserted) LOG_INFO("Fehler bei Auto-Registrierung:", inserted.error());
}

}  // namespace

void handleVerify(context::App& app, const http::Request& r, http::Response& w) {
    LOG_DEBUG("handleVerify startet", "r.Method", std::string(r.method()));
    if (app.portal.learn(r.host())) LOG_DEBUG("handleVerify", "AppURL", app.portal.get());

    std::string name = r.formValue("name");
    std::string email = r.formValue("email");
    std::string code = r.formValue("code");
    if (email == app.settings.AppDummymail) email = "Default";

    auto member = queryId(app, kSelectMember, {email, name});
    if (!member) {
        LOG_INFO(kMsgNoMember, "error", member.error());
        http::error(w, kMsgNoMember, 401);
        return;
    }

    auto allowed = codeAttempts().state(*member);
    if (allowed != CodeAttempts::State::Open) {
        LOG_INFO("Code-Prüfung gesperrt", "user_id", *member, "grund",
                 allowed == CodeAttempts::State::Locked ? "zu viele Fehlversuche in der letzten Stunde"
                                                        : "Code nach Fehlversuchen ungültig");
        http::error(w, kMsgBadCode, 401);
        return;
    }

    auto holder = findCodeHolder(app, email, code);
    if (!holder) {
        LOG_INFO("handleVerify", "DB-Fehler", holder.error());
        // Only a code that did not match counts as a guess, not a database fault.
        if (holder.error().text == storage::kNoRows) countFailure(app, *member);
        http::error(w, kMsgBadCode, 401);
        return;
    }

    enterForNewestEvent(app, *holder);
    if (auto err = registerForFutureEvents(app, *holder)) LOG_INFO("Fehler bei Auto-Registrierung:", *err);
    if (!LoginHandler(app, r, w, *member)) return;
    http::redirect(w, "/");
}

}  // namespace auth
