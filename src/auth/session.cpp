#include "auth/session.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <ctime>
#include <optional>
#include <string_view>

#include "base/civil_time.h"
#include "logging/logger.h"

namespace auth {
namespace {

constexpr std::string_view kCookiePrefix = "session_token_";
constexpr size_t kSessionBytes = 32;
constexpr long kSessionSeconds = 3600;
// A browser that collected many cookies (one per address it signed in from)
// costs at most this many lookups per request.
constexpr size_t kMaxSessionCookies = 8;

constexpr const char* kInsertSession = "INSERT INTO sessions (session_id, user_id, expires_at) VALUES (?, ?, ?)";
constexpr const char* kSelectSession = "SELECT user_id FROM sessions WHERE session_id = ? AND expires_at > ?";
// The address is read too: a member without an own address signs in with the
// dummy address and the date as code, which anybody who knows the name can
// do, so such a member is never an administrator whatever the flag says.
constexpr const char* kSelectIsAdmin = "SELECT is_admin, email FROM users WHERE id = ?";
constexpr const char* kDeleteSessions = "DELETE FROM sessions WHERE user_id = ? ";

constexpr const char* kNoCookie = "http: named cookie not present";

bool isSessionID(std::string_view v) {
    if (v.size() != 2 * kSessionBytes) return false;
    for (char c : v)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::string opensslError() {
    unsigned long code = ERR_get_error();
    if (code == 0) return "crypto/rand: Zufallsquelle nicht verfügbar";
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    return std::string("crypto/rand: ") + buf;
}

}  // namespace

velund::Result<std::string> generateSessionID() {
    unsigned char bytes[kSessionBytes];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return velund::Error(opensslError());
    static constexpr char hex[] = "0123456789abcdef";
    std::string id;
    id.reserve(2 * kSessionBytes);
    for (unsigned char b : bytes) {
        id.push_back(hex[b >> 4]);
        id.push_back(hex[b & 0x0f]);
    }
    return id;
}

std::string getIP(const http::Request& r) {
    std::string forwarded = r.header("X-Forwarded-For");
    if (!forwarded.empty()) return forwarded.substr(0, forwarded.find(','));
    return r.peer();
}

std::string sessionCookieName(const http::Request& r) {
    std::string name(kCookiePrefix);
    for (char c : getIP(r)) {
        if (c == ':')
            name.push_back('_');
        else if (c == '.')
            name.push_back('x');
        else
            name.push_back(c);
    }
    return name;
}

bool LoginHandler(context::App& app, const http::Request& r, http::Response& w, int64_t userId) {
    // Without a random id there is no session: an empty or guessable id must
    // never be stored or sent.
    auto id = generateSessionID();
    if (!id) {
        LOG_ERROR("Session-ID konnte nicht erzeugt werden", id.error());
        http::error(w, "Serverfehler", 500);
        return false;
    }

    std::time_t expires = std::time(nullptr) + kSessionSeconds;
    std::string expiresText = velund::minuteText(velund::localTime(expires));
    // "LoginHandel" is spelled so on purpose: kept exactly as log readers know it.
    LOG_DEBUG("LoginHandel", "expires", expiresText);

    std::string name = sessionCookieName(r);
    auto inserted = app.db->exec(kInsertSession, {*id, userId, expiresText});
    if (!inserted) {
        LOG_ERROR("DB-Fehler", inserted.error());
        http::error(w, "Serverfehler", 500);
        return false;
    }
    LOG_INFO("LoginHandler", "new SessionName", name);

    const http::SetCookie cookie{.name = name,
                                 .value = *id,
                                 .path = "/",
                                 .expires = http::httpDate(expires),
                                 .httpOnly = true,
                                 .secure = true,
                                 .sameSite = "Lax",
                                 .maxAge = std::nullopt};
    // A name spoilt by X-Forwarded-For is not a valid cookie name; then no
    // cookie goes out and the session row simply expires unused.
    w.setCookie(cookie);
    return true;
}

velund::Result<SessionCheck> checkUser(context::App& app, const http::Request& r) {
    std::vector<http::Cookie> candidates;
    for (auto& c : r.cookies()) {
        if (!std::string_view(c.name).starts_with(kCookiePrefix)) continue;
        candidates.push_back(std::move(c));
        if (candidates.size() == kMaxSessionCookies) break;
    }
    if (candidates.empty()) {
        LOG_ERROR("Cookie nicht gefunden", "name", sessionCookieName(r));
        return velund::Error(kNoCookie);
    }

    std::string now = velund::minuteText(velund::localNow());
    std::optional<velund::Error> firstError;
    for (const auto& c : candidates) {
        velund::Error err{std::string(storage::kNoRows)};
        // A value of the wrong form cannot be a session id; it would find
        // no row, so the database is spared the question.
        if (isSessionID(c.value)) {
            auto row = app.db->queryRow(kSelectSession, {c.value, now});
            if (row) {
                auto userId = row->integer(0);
                if (userId) return SessionCheck{*userId, c.name};
                err = userId.error();
            } else {
                err = row.error();
            }
        }
        if (!firstError) {
            LOG_ERROR("Session ist abgelaufen", "error", err.text);
            LOG_ERROR("Session ist abgelaufen", "name", c.name);
            firstError = err;
        }
    }
    return *firstError;
}

bool checkAdmin(context::App& app, int64_t userId) {
    auto row = app.db->queryRow(kSelectIsAdmin, {userId});
    if (!row || row->isNull(0)) return false;
    auto flag = row->boolean(0);
    auto email = row->text(1);
    return flag && *flag && email && hasOwnAddress(app, *email);
}

bool hasOwnAddress(const context::App& app, std::string_view email) {
    return email != "Default" && email != app.settings.AppDummymail;
}

void redirectToLogin(http::Response& w) {
    LOG_INFO("Redirect /login", "UserSitzung", int64_t{0});
    http::redirect(w, "/login");
}

std::optional<int64_t> signedInOrRedirect(context::App& app, const http::Request& r, http::Response& w,
                                          SessionEntry entry) {
    const auto session = checkUser(app, r);
    const int64_t userId = session ? session->userId : 0;
    if (entry == SessionEntry::Write) LOG_DEBUG("Sitzung", "UserSitzung", userId);
    if (!session) {
        redirectToLogin(w);
        return std::nullopt;
    }
    return userId;
}

void handleLogout(context::App& app, const http::Request& r, http::Response& w) {
    LOG_DEBUG("handleLogout startet", "r.Method", std::string(r.method()));
    auto session = checkUser(app, r);
    int64_t userId = session ? session->userId : 0;
    LOG_DEBUG("handleLogout", "UserSitzung", userId);
    if (!session) {
        redirectToLogin(w);
        return;
    }

    http::SetCookie removal;
    removal.name = session->cookieName;
    removal.maxAge = 0;
    w.setCookie(removal);

    auto deleted = app.db->exec(kDeleteSessions, {userId});
    if (!deleted) {
        LOG_ERROR("DB-Fehler ", deleted.error());
        http::error(w, "DB-Fehler", 401);
        return;
    }
    http::redirect(w, "/login");
}

}  // namespace auth
